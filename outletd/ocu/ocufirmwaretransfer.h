#pragma once

#include "ocufirmware.h"

#include <QList>
#include <QtGlobal>

#include <modbus.h>

// Writing a firmware image into a control unit's boot loader with the Modbus function Write
// File Record, on the context of the unit's polling turn.
namespace OcuFirmware {

constexpr quint16 ImageFile = 1;
constexpr int MaxBlockWords = 64;

enum TransferResult : int {
    // The budget ran out with records left; the next call goes on from there.
    TransferPending = 0,
    // Every record written: the list is empty.
    TransferComplete = 1,
    TransferFailed = 2,
};

// Writes blocks of up to 64 words, made from the head records of the list, while the budget
// (checked before each block) lasts; what was written is taken off the list.
int _transferFirmware(modbus_t* context, QList<HexRecord>& records, int budgetMs);
// One file record of up to 64 words, in up to three attempts; the unit must echo it exactly.
bool _writeModbusFileRecord(modbus_t* context, quint16 file, quint16 record, quint16 count,
                            const QList<quint16>& words);

} // namespace OcuFirmware
