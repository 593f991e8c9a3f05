/*
 * Runs blocking operations off the main thread and records the D-Bus method calls a sender makes,
 * by reading the text output of a dbus-monitor child process. Output gathers in m_pending,
 * _parse() cuts it into whole lines, and a finished call lands in m_calls as
 * "interface.member(sig)". A start function has to return true before calls() is of use, since it
 * waits for the subscription and throws the monitor's opening lines away.
 */
#include "webdbustestsupport.h"
#include "childguard.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>

// The worker fills outcome by reference and this thread reads it only after join(), so its plain
// fields need no lock; done just ends the event loop early. HttpError is the one exception turned
// into a result, any other would leave the thread function and end in std::terminate. limitMs
// bounds the event pumping, not the operation: join() still waits for it to return.
CallOutcome runOffMain(const std::function<QVariant()>& operation, int limitMs)
{
    CallOutcome outcome;
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        try {
            outcome.value = operation();
        } catch (const HttpError& error) {
            outcome.threw = true;
            outcome.status = error.status();
            outcome.text = error.what();
        }
        outcome.elapsedMs = clock.elapsed();
        done = true;
    });
    const QDeadlineTimer deadline(limitMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return outcome;
}

bool BusMonitor::start(const QString& address, const QString& sender, const QString& destination)
{
    // baseService() is empty when there is no bus connection, and without a sender the rule could
    // not single out one caller.
    if (sender.isEmpty())
        return false;
    return startWithRule(
        address,
        QStringLiteral("type='method_call',sender='%1',destination='%2'").arg(sender, destination));
}

QString BusMonitor::thisProcess()
{
    return QDBusConnection::systemBus().baseService();
}

bool BusMonitor::startWithRule(const QString& address, const QString& rule)
{
    m_process.setProgram(QStringLiteral("dbus-monitor"));
    m_process.setArguments({QStringLiteral("--address"), address, rule});
    ChildGuard::guard(m_process);
    m_process.start();
    if (!m_process.waitForStarted())
        return false;
    // The monitor prints the name it got once it is subscribed.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(100);
        m_pending += m_process.readAllStandardOutput();
        if (m_pending.contains("NameAcquired") || m_pending.contains("member=BecomeMonitor")) {
            // The short wait gives the rest of the opening block time to arrive, so that it is
            // dropped here and not parsed as traffic.
            QTest::qWait(50);
            m_pending += m_process.readAllStandardOutput();
            m_pending.clear();
            return true;
        }
    }
    return false;
}

BusMonitor::~BusMonitor()
{
    m_process.kill();
    // QProcess warns when it is destroyed while its program still runs, so the kill has to take
    // effect first.
    m_process.waitForFinished();
}

QStringList BusMonitor::calls(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // One pass runs even with count 0, which picks up output that has already arrived. The result
    // holds all calls since the last clear(), not just the new ones.
    do {
        m_process.waitForReadyRead(qMin(50, timeoutMs));
        m_pending += m_process.readAllStandardOutput();
        _parse();
    } while (m_calls.size() < count && !deadline.hasExpired());
    return m_calls;
}

void BusMonitor::_parse()
{
    static const QRegularExpression header(
        QStringLiteral("^method call .* interface=([^;]*); member=(\\S+)"));
    // Exactly three spaces before the word: nested values are indented deeper and do not match. A
    // call with a string and an array of strings gives "sa", without the element type.
    static const QRegularExpression argument(QStringLiteral("^   (\\w+)(?: (\\w+))?(?: (.*))?$"));
    static const QHash<QString, QString> codes{{QStringLiteral("string"), QStringLiteral("s")},
                                               {QStringLiteral("int32"), QStringLiteral("i")},
                                               {QStringLiteral("uint32"), QStringLiteral("u")},
                                               {QStringLiteral("boolean"), QStringLiteral("b")},
                                               {QStringLiteral("byte"), QStringLiteral("y")},
                                               {QStringLiteral("uint16"), QStringLiteral("q")},
                                               {QStringLiteral("double"), QStringLiteral("d")},
                                               {QStringLiteral("array"), QStringLiteral("a")},
                                               {QStringLiteral("variant"), QStringLiteral("v")},
                                               {QStringLiteral("struct"), QStringLiteral("r")}};
    const auto flush = [this] {
        if (!m_current.isEmpty())
            m_calls << m_current + QLatin1Char('(') + m_signature + QLatin1Char(')');
        m_current.clear();
        m_signature.clear();
    };
    // Only whole lines; a block ends at the next header, so the last one waits for more.
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        const auto head = header.match(line);
        if (head.hasMatch()) {
            flush();
            m_current = head.captured(1) + QLatin1Char('.') + head.captured(2);
            continue;
        }
        // Such a header closes the last call and leaves m_current empty, so the argument lines of
        // signals and replies are skipped below and not added to that call.
        if (line.startsWith(QLatin1String("method ")) ||
            line.startsWith(QLatin1String("signal ")) ||
            line.startsWith(QLatin1String("method return")) ||
            line.startsWith(QLatin1String("error "))) {
            flush();
            continue;
        }
        const auto arg = argument.match(line);
        if (arg.hasMatch() && !m_current.isEmpty()) {
            m_signature += codes.value(arg.captured(1), QStringLiteral("?"));
            m_arguments << line.trimmed();
        }
    }
    // A block is complete once nothing more is pending for it.
    if (m_pending.isEmpty() && !m_current.isEmpty() && m_process.bytesAvailable() == 0)
        flush();
}
