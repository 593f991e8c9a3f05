#include "centralsystempeer.h"
#include "childguard.h"
#include "waitfor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {
QString scriptPath()
{
    return QStringLiteral(VT_SOURCE_DIR "/tests/centralsystem/centralsystem.js");
}
} // namespace

CentralSystemPeer::CentralSystemPeer(QObject* parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &CentralSystemPeer::_readOutput);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildGuard::guard(m_process);
}

CentralSystemPeer::~CentralSystemPeer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    resume();
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool CentralSystemPeer::start(const Options& options)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        m_error = QStringLiteral("node is not on PATH (scripts/deps.sh installs it)");
        return false;
    }
    if (!QFile::exists(QStringLiteral(VT_SOURCE_DIR
                                      "/tests/centralsystem/node_modules/ocpp-rpc/package.json"))) {
        m_error = QStringLiteral("ocpp-rpc is not installed: run scripts/test, or npm ci in "
                                 "tests/centralsystem");
        return false;
    }
    QStringList arguments{scriptPath(), QStringLiteral("--port"), QString::number(options.port)};
    if (!options.certificate.isEmpty()) {
        arguments << QStringLiteral("--cert") << options.certificate << QStringLiteral("--key")
                  << options.key;
        m_secure = true;
    }
    if (options.forcedProtocol)
        arguments << QStringLiteral("--protocol") << *options.forcedProtocol;
    m_process.start(node, arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QJsonObject listening = waitForEvent(QStringLiteral("listening"), {}, 10000);
    m_port = listening.value(QLatin1String("port")).toInt();
    if (m_port == 0)
        m_error = QStringLiteral("the central system did not start listening");
    return m_port != 0;
}

QString CentralSystemPeer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(m_secure ? QLatin1String("wss") : QLatin1String("ws"))
        .arg(m_port);
}

void CentralSystemPeer::pause()
{
    if (pid() > 0)
        ::kill(pid_t(pid()), SIGSTOP);
}

void CentralSystemPeer::resume()
{
    if (pid() > 0)
        ::kill(pid_t(pid()), SIGCONT);
}

void CentralSystemPeer::setAnswer(const QString& action, const QJsonObject& result, bool once)
{
    _command({{"cmd", "answer"}, {"action", action}, {"result", result}, {"once", once}});
}

void CentralSystemPeer::setError(const QString& action, const QString& code,
                                 const QString& description, bool once)
{
    _command({{"cmd", "answer"},
              {"action", action},
              {"error", QJsonObject{{"code", code}, {"description", description}}},
              {"once", once}});
}

void CentralSystemPeer::hold(const QString& action, bool once)
{
    _command({{"cmd", "answer"}, {"action", action}, {"hold", true}, {"once", once}});
}

void CentralSystemPeer::answerFirst(const QString& action, int times, const QJsonObject& answer)
{
    QJsonObject command = answer;
    command.insert("cmd", "answerFirst");
    command.insert("action", action);
    command.insert("times", times);
    _command(command);
}

void CentralSystemPeer::clearAnswer(const QString& action)
{
    _command({{"cmd", "clearAnswer"}, {"action", action}});
}

void CentralSystemPeer::reply(int token, const QJsonObject& result)
{
    _command({{"cmd", "reply"}, {"token", token}, {"result", result}});
}

void CentralSystemPeer::replyError(int token, const QString& code, const QString& description)
{
    _command({{"cmd", "reply"},
              {"token", token},
              {"error", QJsonObject{{"code", code}, {"description", description}}}});
}

int CentralSystemPeer::call(const QString& action, const QJsonObject& params, int timeoutMs)
{
    const int ref = m_nextRef++;
    _command({{"cmd", "call"},
              {"ref", ref},
              {"action", action},
              {"params", params},
              {"timeoutMs", timeoutMs}});
    return ref;
}

QJsonObject CentralSystemPeer::waitForAnswer(int ref, int timeoutMs)
{
    QJsonObject found;
    waitFor(
        [&] {
            for (const QJsonObject& event : std::as_const(m_events)) {
                const QString name = event.value(QLatin1String("event")).toString();
                if ((name == QLatin1String("callResult") || name == QLatin1String("callFailed")) &&
                    event.value(QLatin1String("ref")).toInt() == ref) {
                    found = event;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void CentralSystemPeer::sendRaw(const QString& text)
{
    _command({{"cmd", "sendRaw"}, {"text", text}});
}

void CentralSystemPeer::sendLarge(int bytes)
{
    _command({{"cmd", "sendLarge"}, {"size", bytes}});
}

void CentralSystemPeer::close(int code)
{
    _command({{"cmd", "close"}, {"code", code}});
}

QList<QJsonObject> CentralSystemPeer::events(const QString& name) const
{
    if (name.isEmpty())
        return m_events;
    QList<QJsonObject> found;
    for (const QJsonObject& event : m_events)
        if (event.value(QLatin1String("event")).toString() == name)
            found << event;
    return found;
}

QJsonObject CentralSystemPeer::waitForEvent(const QString& name,
                                            const std::function<bool(const QJsonObject&)>& accept,
                                            int timeoutMs, int from)
{
    QJsonObject found;
    waitFor(
        [&] {
            for (int i = std::max(from, 0); i < m_events.size(); ++i) {
                const QJsonObject& event = m_events.at(i);
                if (event.value(QLatin1String("event")).toString() == name &&
                    (!accept || accept(event))) {
                    found = event;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QList<QJsonArray> CentralSystemPeer::stationCalls(const QString& action) const
{
    QList<QJsonArray> calls;
    for (const QJsonObject& event : m_events) {
        if (event.value(QLatin1String("event")).toString() != QLatin1String("frame") ||
            event.value(QLatin1String("outbound")).toBool())
            continue;
        const QJsonArray frame =
            QJsonDocument::fromJson(event.value(QLatin1String("text")).toString().toUtf8()).array();
        if (frame.at(0).toInt() == 2 && (action.isEmpty() || frame.at(2).toString() == action))
            calls << frame;
    }
    return calls;
}

QJsonArray CentralSystemPeer::waitForStationCall(const QString& action, int timeoutMs, int from)
{
    const QJsonObject event = waitForEvent(
        QStringLiteral("frame"),
        [&](const QJsonObject& e) {
            if (e.value(QLatin1String("outbound")).toBool())
                return false;
            const QJsonArray frame =
                QJsonDocument::fromJson(e.value(QLatin1String("text")).toString().toUtf8()).array();
            return frame.at(0).toInt() == 2 && frame.at(2).toString() == action;
        },
        timeoutMs, from);
    return QJsonDocument::fromJson(event.value(QLatin1String("text")).toString().toUtf8()).array();
}

QStringList CentralSystemPeer::stationFrames() const
{
    QStringList frames;
    for (const QJsonObject& event : m_events)
        if (event.value(QLatin1String("event")).toString() == QLatin1String("frame") &&
            !event.value(QLatin1String("outbound")).toBool())
            frames << event.value(QLatin1String("text")).toString();
    return frames;
}

bool CentralSystemPeer::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return waitForCondition(condition, timeoutMs);
}

// Returns once the script has taken the command, so that an answer set is in force before the
// station's next call.
void CentralSystemPeer::_command(QJsonObject command)
{
    const int seq = m_nextSeq++;
    command.insert(QStringLiteral("seq"), seq);
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    if (m_process.state() != QProcess::Running)
        return;
    m_process.waitForBytesWritten(1000);
    waitFor([&] { return m_lastDone >= seq; }, 5000);
}

void CentralSystemPeer::_readOutput()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.isEmpty())
            continue;
        if (event.value(QLatin1String("event")).toString() == QLatin1String("done")) {
            m_lastDone = std::max(m_lastDone, event.value(QLatin1String("seq")).toInt());
            continue;
        }
        m_events << event;
        if (event.value(QLatin1String("event")).toString() ==
            QLatin1String("strictValidationFailure")) {
            if (m_expectedFailures > 0)
                --m_expectedFailures;
            else
                QTest::qFail(qPrintable(QStringLiteral("strict validation failure: %1")
                                            .arg(QString::fromUtf8(line))),
                             __FILE__, __LINE__);
        }
    }
}
