#pragma once

#include "modbusregisterreader.h"

#include <map>

// The register tables of the meter models read by key. A key the table does not hold fails the
// lookup (at() throws std::out_of_range). Constant data, read from any thread.
using MeterRegisterMap = std::map<int, ModbusRegister>;

extern const MeterRegisterMap em540RegisterMap;
extern const MeterRegisterMap em511RegisterMap;
extern const MeterRegisterMap em580RegisterMap;
