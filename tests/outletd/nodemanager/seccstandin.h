/*
 * Runs vt-sim-secc as a child process and reads back over D-Bus the calls it recorded, so that a
 * test can compare them with the texts seccHandOver() builds. start() launches the program with
 * its port, waits until it is ready and then opens the control proxy. calls() goes through that
 * proxy, so it needs a start() that returned true and no stop() since.
 */
#pragma once

#include "busnames.h"
#include "notifylistener.h"
#include "orgvantrelsimcontrolinterface.h"
#include "programrunner.h"
#include "simnames.h"

#include <QDBusConnection>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The ISO 15118 controller stand-in of one outlet as a process on the test's bus.
class SeccStandIn {
public:
    explicit SeccStandIn(int port)
        : m_port(port)
    {}

    bool start()
    {
        m_runner = std::make_unique<ProgramRunner>(QStringLiteral("vt-sim-secc"), m_root.path(),
                                                   &m_notify);
        m_runner->start({QStringLiteral("--port"), QString::number(m_port)});
        if (!m_runner->waitForReady())
            return false;
        m_control = std::make_unique<OrgVantrelSimControlInterface>(
            SeccNames::service(m_port), SimNames::ControlPath, QDBusConnection::systemBus());
        return true;
    }
    void stop()
    {
        // The proxy goes before the process it talks to. Both pointers are null afterwards, and
        // start() can build them anew.
        m_control.reset();
        m_runner.reset();
    }
    QStringList calls() { return m_control->Calls().value(); }

private:
    int m_port;
    QTemporaryDir m_root;
    NotifyListener m_notify;
    std::unique_ptr<ProgramRunner> m_runner;
    std::unique_ptr<OrgVantrelSimControlInterface> m_control;
};

// The two calls by which the outlet daemon sets up an outlet's controller, as recorded.
inline QStringList seccHandOver(const QString& evseId, int maxCurrent, int minCurrent)
{
    // Each arg() fills the lowest-numbered marker left, so the order of the chain matters: with 32
    // and 6, %2 becomes 32 and %3 becomes 6.
    return {QStringLiteral("com.orvex.secc.setup.SetProperties({\"EVSE ID\": \"%1\", "
                           "\"EVSE MAX SUPPORTED CURRENT\": %2, "
                           "\"EVSE MAX SUPPORTED DISCHARGE CURRENT\": 0, "
                           "\"EVSE MIN SUPPORTED CURRENT\": %3, "
                           "\"EVSE MIN SUPPORTED DISCHARGE CURRENT\": 0, "
                           "\"EVSE NOMINAL FREQUENCY\": 50, \"EVSE NOMINAL VOLTAGE\": 230})")
                .arg(evseId)
                .arg(maxCurrent)
                .arg(minCurrent),
            QStringLiteral("com.orvex.secc.setup.SetSupportedEnergyTransferModes([(0), (1)])")};
}
