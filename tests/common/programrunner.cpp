#include "programrunner.h"

#include "childguard.h"
#include "notifylistener.h"
#include "testpaths.h"

#include <sys/resource.h>

ProgramRunner::ProgramRunner(const QString& program, const QString& root, NotifyListener* notify,
                             QObject* parent)
    : QObject(parent)
    , m_program(TestPaths::program(program))
    , m_notify(notify)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert(QStringLiteral("VT_ROOT"), root);
    m_environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                         qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"));
    m_environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    m_environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    m_environment.remove(QStringLiteral("VT_DB"));
    if (notify)
        m_environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify->socketPath());
    // A program that aborts on purpose in a test must not leave a core file behind.
    const pid_t test = getpid();
    m_process.setChildProcessModifier([test] {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        ChildGuard::endWithParent(test);
    });
}

ProgramRunner::~ProgramRunner()
{
    stop();
}

void ProgramRunner::setEnvironmentValue(const QString& name, const QString& value)
{
    m_environment.insert(name, value);
}

void ProgramRunner::unsetEnvironmentValue(const QString& name)
{
    m_environment.remove(name);
}

void ProgramRunner::start(const QStringList& arguments)
{
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_program, arguments);
    m_process.waitForStarted(5000);
}

bool ProgramRunner::waitForReady(int timeoutMs)
{
    return m_notify && m_notify->waitForReady(pid(), timeoutMs);
}

void ProgramRunner::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

QString ProgramRunner::errorOutput()
{
    // What the program wrote stays in the pipe until the event loop runs; a test that marks the
    // log between two blocking calls must not count earlier lines as later ones.
    if (m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(0);
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

QStringList ProgramRunner::errorLines()
{
    return errorOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
