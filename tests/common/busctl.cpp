#include "busctl.h"

#include "childguard.h"
#include "testbus.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

Busctl::Busctl(const TestBus& bus)
    : m_program(QStandardPaths::findExecutable(QStringLiteral("busctl")))
    , m_bus(bus)
{}

Busctl::Result Busctl::run(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    ChildGuard::guard(process);
    process.start(m_program,
                  QStringList{QStringLiteral("--address=") + m_bus.address()} + arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().trimmed(), process.readAllStandardError().trimmed()};
}
