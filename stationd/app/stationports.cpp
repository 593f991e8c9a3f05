#include "stationports.h"

#include <QtGlobal>

#include <array>
#include <atomic>

namespace {
std::array<std::atomic<int>, 5> g_ports{1883, 8883, 4657, 502, 1883};

std::atomic<int>& slot(StationPorts::Port which)
{
    return g_ports.at(std::size_t(which));
}
} // namespace

int StationPorts::port(Port which)
{
    return slot(which).load();
}

void StationPorts::setPort(Port which, int value)
{
    slot(which).store(value);
}

void StationPorts::takeFromEnvironment()
{
    bool ok = false;
    if (const int mqtt = qEnvironmentVariableIntValue("VT_MQTT_PORT", &ok); ok && mqtt > 0)
        setPort(Port::MqttPlain, mqtt);
    if (const int psk = qEnvironmentVariableIntValue("VT_MQTT_PSK_PORT", &ok); ok && psk > 0)
        setPort(Port::MqttPsk, psk);
    if (const int firmware = qEnvironmentVariableIntValue("VT_FIRMWARE_PORT", &ok);
        ok && firmware > 0)
        setPort(Port::Firmware, firmware);
    if (const int modbus = qEnvironmentVariableIntValue("VT_MODBUS_TCP_PORT", &ok);
        ok && modbus > 0)
        setPort(Port::ModbusTcp, modbus);
    if (const int ems = qEnvironmentVariableIntValue("VT_EMS_PORT", &ok); ok && ems > 0)
        setPort(Port::EmsBroker, ems);
}
