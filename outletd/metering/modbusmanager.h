#pragma once

#include "configurationmanager.h"
#include "modbuscontextqueue.h"
#include "modbuspath.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <thread>

class EnergyMeter;
class ModbusUnit;

// The daemon's Modbus RTU lines: one context and one reader thread per line that has units,
// the units by address, the Modbus TCP meters by address text, and raw access to single
// registers. Built once from the lists of required units; nothing is added later.
class ModbusManager : public QObject {
    Q_OBJECT
public:
    struct Requirements {
        QList<RequiredModbusMeter> meters;
        QList<ModbusPath> ocuUnits;
        QStringList tcpMeters;
        ModbusContextQueue::LineSettings line;
    };

    // Where the drivers plug in, before the first instance(): a polled unit for a required
    // meter (an EnergyMeter as well) or control unit, or a Modbus TCP meter, which runs its own
    // thread. The manager owns what they make; a null answer means no driver for it.
    using MeterFactory = std::function<ModbusUnit*(const ModbusPath& path, EnergyMeterType type)>;
    using OcuFactory = std::function<ModbusUnit*(const ModbusPath& path)>;
    using TcpMeterFactory = std::function<EnergyMeter*(const QString& address, quint16 port)>;
    static void setMeterFactory(MeterFactory factory);
    static void setOcuFactory(OcuFactory factory);
    static void setTcpMeterFactory(TcpMeterFactory factory);
    // The Modbus TCP meters' port, 502; tests change it.
    static void setTcpPort(quint16 port);

    // The daemon's manager, built on the first call from the system manager's lists; main
    // thread only.
    static ModbusManager* instance();
    // Stops the lines and deletes the manager with its units; the composition root calls it
    // once nothing that uses the units is left.
    static void destroyInstance();

    // Opens the lines; the reader threads wait for start().
    explicit ModbusManager(const Requirements& requirements, QObject* parent = nullptr);
    // Stops the reader threads.
    ~ModbusManager() override;

    void start();
    // Stops the reader threads and joins them; the units stay, unpolled.
    void stopChannels();

    // The meter at a path; a required meter without a driver is served by the placeholder.
    EnergyMeter* getMeter(const ModbusPath& path) const;
    ModbusUnit* getOcu(const ModbusPath& path) const;
    // An outlet's own Modbus meter sits on the internal line at the port number.
    EnergyMeter* getMeterForPort(int port) const;
    // Exactly as configured; no line logged.
    EnergyMeter* tcpMeter(const QString& address) const;
    static QString devicePath(Modbus::Channel channel);

    // One holding register of any device on a line, queued there like the units' requests;
    // never blocks. done runs on receiver's thread, which must outlive the lines, or at once
    // for a request that cannot be queued: false, or 0 for a read, on failure.
    using WriteDone = std::function<void(bool written)>;
    using ReadDone = std::function<void(quint16 value)>;
    void setRegister(Modbus::Channel channel, int slave, quint16 address, quint16 value,
                     QObject* receiver, WriteDone done);
    void readRegister(Modbus::Channel channel, int slave, quint16 address, QObject* receiver,
                      ReadDone done);

    // An orderly stop: every unit is asked to leave its device safe (a control unit offers no
    // current) and the lines serve them up to timeoutMs; main thread. False when some unit
    // had not finished.
    bool leaveUnitsSafe(int timeoutMs);

    ModbusContextQueue* queue(Modbus::Channel channel) const { return m_queues.value(channel); }

private:
    static Requirements _requirementsFromSettings();
    void _setupModbusChannel(Modbus::Channel channel, const Requirements& requirements);
    // Queues the attempt on the line; finished runs on receiver's thread with the outcome.
    using ExchangeDone = std::function<void(ModbusContextQueue::RawStatus status, int error)>;
    void _exchange(const char* operation, Modbus::Channel channel, int slave,
                   std::function<bool(modbus_t*)> attempt, QObject* receiver,
                   ExchangeDone finished);

    QMap<int, QMap<quint8, ModbusUnit*>> m_units;
    QMap<int, QMap<quint8, EnergyMeter*>> m_placeholders;
    QMap<QString, EnergyMeter*> m_tcpMeters;
    QMap<int, ModbusContextQueue*> m_queues;
    // Made at start(); joined when the manager goes.
    std::map<int, std::thread> m_threads;
    QList<ModbusUnit*> m_ownedUnits;
    QList<EnergyMeter*> m_ownedTcpMeters;
};
