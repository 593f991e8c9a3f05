#pragma once

// The station's fixed TCP ports, in one place beside its paths; tests move them to free ones.
namespace StationPorts {
enum class Port { MqttPlain, MqttPsk, Firmware, ModbusTcp, EmsBroker };

int port(Port which);
// For tests and the development run; set before anything reads the port.
void setPort(Port which, int value);
// Daemon tests and the development run move the running daemon's ports to free ones through
// VT_MQTT_PORT, VT_MQTT_PSK_PORT, VT_FIRMWARE_PORT, VT_MODBUS_TCP_PORT and VT_EMS_PORT.
void takeFromEnvironment();

inline int mqttPlain()
{
    return port(Port::MqttPlain);
}
inline int mqttPsk()
{
    return port(Port::MqttPsk);
}
inline int firmware()
{
    return port(Port::Firmware);
}
inline int modbusTcp()
{
    return port(Port::ModbusTcp);
}
// The site's energy-management broker.
inline int emsBroker()
{
    return port(Port::EmsBroker);
}
} // namespace StationPorts
