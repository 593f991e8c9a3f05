#pragma once

#include "chargefixture.h"
#include "modbuscontextqueue.h"
#include "ocudriver.h"
#include "ocusimnames.h"
#include "standin.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

// The control-unit simulator as a process on the test's bus (start it after TestBus), and the
// daemon's settings: both live in the simulator's folder, which is the test's VT_ROOT for as
// long as the fixture lives, because the control-unit line's device lies there.
class OcuSimFixture {
public:
    ~OcuSimFixture()
    {
        SystemManager::setGlobal(nullptr);
        ChargeDurations::set(ChargeDurations());
    }

    bool start(const QStringList& arguments = {})
    {
        if (!m_sim.start(arguments))
            return false;
        qputenv("VT_ROOT", m_sim.root().toLocal8Bit());
        qunsetenv("VT_VANTRELCONFIG");
        qunsetenv("VT_PLATFORMINI");
        qunsetenv("VT_PLATFORMCONFIG");
        return true;
    }
    QString errorOutput() { return m_sim.errorOutput(); }
    // A unit that stops answering is offline within about a second, and found again soon.
    static void shortenDriverTimings()
    {
        ModbusOcu::Timing timing;
        timing.communicationTimeoutMs = 1000;
        timing.offlineRetryMs = 500;
        timing.restartWaitMs = 300;
        ModbusOcu::setTiming(timing);
        ModbusContextQueue::setReopenInterval(100);
    }
    QString root() const { return m_sim.root(); }

    // Fresh settings files with the assignments ("key=value"), read into a new system manager.
    void useSettings(const QStringList& assignments)
    {
        const QString etc = m_sim.root() + QStringLiteral("/mnt/data/etc");
        QDir().mkpath(etc);
        QDir().mkpath(m_sim.root() + QStringLiteral("/var/tmp"));
        const QString files[] = {etc + QStringLiteral("/vantrel.ini"),
                                 etc + QStringLiteral("/platform.ini"),
                                 m_sim.root() + QStringLiteral("/var/tmp/platform.conf")};
        for (const QString& name : files) {
            QFile file(name);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(name.endsWith(u".conf") ? "hw_rev=A\n" : "[General]\n");
        }
        writeSettings(m_sim.root(), assignments);
        auto configuration = std::make_shared<ConfigurationManager>();
        auto system = std::make_unique<SystemManager>(configuration);
        SystemManager::setGlobal(system.get());
        m_system = std::move(system);
    }

    // Changes a property of the simulated unit of the port; true once the simulator has it.
    bool set(int port, const char* name, const QVariant& value)
    {
        return succeeded(
            m_sim.control().SetProperty(OcuSimNames::unitPath(port), OcuSimNames::UnitInterface,
                                        QString::fromLatin1(name), QDBusVariant(value)));
    }
    // Changes a property of the simulated meter at the unit address.
    bool setMeter(int address, const char* name, const QVariant& value)
    {
        return succeeded(m_sim.control().SetProperty(
            OcuSimNames::meterPath(address), OcuSimNames::MeterInterface, QString::fromLatin1(name),
            QDBusVariant(value)));
    }
    // The frames of the line so far.
    QStringList calls() { return m_sim.control().Calls().value(); }
    bool clearCalls() { return succeeded(m_sim.control().ClearCalls()); }

private:
    StandIn m_sim{QStringLiteral("vt-sim-ocu"), OcuSimNames::Service};
    std::unique_ptr<SystemManager> m_system;
};
