#pragma once

#include "modbusregisterreader.h"

#include <cmath>
#include <functional>

// EM580 (code 1843), the meter that signs its readings: identity with module versions, the
// measurement block and 64-bit energies, the hourly clock write, the internal-temperature log
// and the display backlight. Its signed-metering session is not built yet.
class ModbusEM580 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
    bool updateBacklight(modbus_t* context, bool on) override;

    // The version and revision texts of a firmware word: 0x1234 gives "1.2" and "52".
    static void firmwareTexts(quint16 word, QString* version, QString* revision);
    // Wall-clock seconds, settable for tests.
    static void setClock(std::function<qint64()> secondsSinceEpoch);

private:
    bool _readFirmwareVersion(modbus_t* context, int key, QString* version, QString* revision);
    qint64 _readInt64(modbus_t* context, int key);
    bool _synchronizeTime(modbus_t* context);
    void _logInternalTemperature(modbus_t* context);

    qint64 m_lastTimeSync = 0;
    float m_lastTemperature = std::nanf("");
    qint64 m_lastTemperatureLog = 0;
};
