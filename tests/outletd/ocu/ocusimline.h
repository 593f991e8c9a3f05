#pragma once

#include "calllog.h"
#include "ocubusobject.h"
#include "ocusimnames.h"
#include "ocuunit.h"
#include "ptylink.h"
#include "rtuslave.h"

#include <QDBusConnection>
#include <QStringList>

#include <array>
#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// The simulator's line thread. Under the thread checker it is left out: it is test equipment
// whose Qt locks and thread end the checker cannot see, and it shares no memory with the
// driver, which talks to it only through the pseudo-terminal.
class SimulatorThread : public RtuSlave {
public:
    using RtuSlave::RtuSlave;

protected:
    void run() override
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_begin();
#endif
        RtuSlave::run();
#if defined(__SANITIZE_THREAD__)
        __tsan_ignore_thread_end();
#endif
    }
};

// The control-unit simulator's line and units for ports 1 and 2, in the test's own process:
// the pseudo-terminal at the line's device path below root, and every frame recorded.
class SimulatedLine {
public:
    explicit SimulatedLine(const QString& root)
    {
        m_failure = m_line.open(root + OcuSimNames::DefaultDevice);
        m_bus.attach(&m_log, QDBusConnection(QString()), OcuSimNames::BusPath);
        QMap<quint8, OcuUnit*> units;
        for (size_t i = 0; i < m_units.size(); ++i) {
            m_units[i] = std::make_unique<OcuUnit>(int(i) + 1);
            units.insert(m_units[i]->unitAddress(), m_units[i].get());
        }
        if (m_failure.isEmpty()) {
            m_slave = std::make_unique<SimulatorThread>(m_line.masterFd(), &m_bus, units);
            m_slave->start();
        }
    }
    ~SimulatedLine() { m_slave.reset(); }

    QString failure() const { return m_failure; }
    QString set(int port, const char* name, const QVariant& value)
    {
        return m_units.at(port - 1)->setSimProperty(OcuSimNames::UnitInterface,
                                                    QString::fromLatin1(name), value);
    }
    QStringList calls() const { return m_log.calls(); }
    void clearCalls() { m_log.clear(); }

private:
    CallLog m_log;
    PtyLink m_line;
    QString m_failure;
    OcuBusObject m_bus;
    std::array<std::unique_ptr<OcuUnit>, 2> m_units;
    std::unique_ptr<SimulatorThread> m_slave;
};
