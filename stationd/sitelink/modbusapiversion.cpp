#include "modbusapiversion.h"

#include "stationsetting.h"

ModbusApiVersion ModbusApiVersion::fromSetting(Setting setting, quint16 version2Base,
                                               const QLoggingCategory& category, const char* owner)
{
    ModbusApiVersion result;
    bool ok = false;
    const uint value = stationSetting(setting).toString().toUInt(&ok);
    if (!ok) {
        qCWarning(category) << owner << "Could not parse version from settings, API_VERSION_1";
    } else if (quint16(value) == 1) {
        qCInfo(category) << owner << "Using API_VERSION_1";
    } else if (quint16(value) == 2) {
        qCInfo(category) << owner << "Using API_VERSION_2";
        result = {2, version2Base};
    } else {
        qCWarning(category) << owner << "Invalid API version set in settings:" << quint16(value)
                            << "using API_VERSION_1.";
    }
    qCInfo(category) << owner << "Modbus Addresses start at"
                     << QStringLiteral("0x%1").arg(result.base, 0, 16);
    return result;
}
