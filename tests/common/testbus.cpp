/*
 * Runs sim/devbus.sh as a child process and takes the first line it prints as the bus address.
 */
#include "testbus.h"

#include "childguard.h"
#include "testpaths.h"

#include <QDebug>

TestBus::TestBus() = default;

TestBus::~TestBus()
{
    stop();
}

bool TestBus::start(bool systemBusOfThisProcess)
{
    if (!m_dir.isValid())
        return false;
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    ChildGuard::guard(m_daemon);
    // Kept out of standard output, whose first line has to be the address and nothing else.
    m_daemon.setStandardErrorFile(m_dir.filePath(QStringLiteral("bus.log")));
    m_daemon.start(TestPaths::source(QStringLiteral("sim/devbus.sh")), {m_dir.path()});
    if (!m_daemon.waitForStarted(5000))
        return false;
    // A chunk may end before the newline, so this loops until a whole line is there; the five
    // seconds apply to each wait, not to the sum.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(5000)) {
            qWarning() << "private bus did not start" << m_dir.path();
            return false;
        }
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (systemBusOfThisProcess)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void TestBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
    m_daemon.waitForFinished(1000);
}
