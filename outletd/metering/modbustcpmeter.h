#pragma once

#include "elapsedtimer.h"
#include "modbusmeter.h"

#include <QString>

class ModbusDeviceIdentification;
class QThread;

// An energy meter on Modbus TCP: a context of its own, the model found by itself (a PAC3220
// by its product code, an EM24 by its code at register 11) and the driver on a thread of its
// own, polling every 100 ms. The channels never poll it. A lost link is made again on the
// driver's thread between two polls, at most once per reconnect interval.
class ModbusTCPMeter : public ModbusMeter {
    Q_OBJECT
public:
    // Connects at once (blocking for at most the 500 ms response time-out).
    ModbusTCPMeter(const QString& ipAddress, int port);
    ~ModbusTCPMeter() override;

    void useContext(modbus_t* context) override;

    QString ipAddress() const { return m_ipAddress; }
    int port() const { return m_port; }
    // Null until the first detection attempt, and the driver until one is found.
    ModbusDeviceIdentification* identification() const { return m_identification; }
    ModbusRegisterReader* tcpReader() const { return m_tcpReader; }

private Q_SLOTS:
    void _reconnect();

private:
    void _connect();
    void _startReaderThread();
    ModbusRegisterReader* _detectMeterType();
    ModbusRegisterReader* _detectMeterTypeFromDeviceId();

    const QString m_ipAddress;
    const int m_port;
    modbus_t* m_tcpContext = nullptr;
    ModbusDeviceIdentification* m_identification = nullptr;
    ModbusRegisterReader* m_tcpReader = nullptr;
    QThread* m_readerThread = nullptr;
    ElapsedTimer m_lastReconnectAttempt;
    // A detection read found the link broken: connect again before the next attempt.
    bool m_relinkBeforeDetection = false;
};
