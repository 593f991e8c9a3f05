/*
 * Runs a node script as an MQTT client and talks to it in JSON, one object per line each way.
 * Commands carry a sequence number; _readOutput() files the "done" answers under it in m_done,
 * where _command() waits for them, and turns the other events into state changes and stored
 * messages. The calls that wait for an answer do so through waitFor(), because the script's output
 * is only handled while events are processed.
 */
#include "mqttjspeer.h"

#include "childguard.h"
#include "waitfor.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

namespace {
const QString kFolder = QStringLiteral(VT_SOURCE_DIR "/tests/common/mqttjs");
} // namespace

MqttJsPeer::MqttJsPeer(QObject* parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &MqttJsPeer::_readOutput);
    // Errors of the script go straight to the test's stderr, which leaves stdout to the JSON
    // lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildGuard::guard(m_process);
}

MqttJsPeer::~MqttJsPeer()
{
    // Output read while waiting below must not reach receivers that are already gone.
    m_process.disconnect(this);
    blockSignals(true);
    if (m_process.state() == QProcess::NotRunning)
        return;
    // End of input is the request to finish; a script still running after 2 s is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void MqttJsPeer::setPsk(const QString& identity, const QString& hexKey)
{
    m_pskIdentity = identity;
    m_pskKey = hexKey;
}

bool MqttJsPeer::start()
{
    // Repeated calls are cheap: a running script that has reported ready is kept.
    if (m_ready && m_process.state() == QProcess::Running)
        return true;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        m_error = QStringLiteral("MQTT.js peer: node is not on PATH (scripts/deps.sh installs it)");
    } else if (!QFile::exists(kFolder + QStringLiteral("/node_modules/mqtt/package.json"))) {
        m_error = QStringLiteral("MQTT.js peer: the npm package mqtt is not installed: run "
                                 "scripts/test, or npm ci in tests/common/mqttjs");
    } else {
        m_process.start(node, {kFolder + QStringLiteral("/mqttpeer.js")});
        // The wait ends with the ready event or with the script's exit, and the extra look at
        // m_ready tells the two apart.
        if (!m_process.waitForStarted(5000))
            m_error =
                QStringLiteral("MQTT.js peer: node did not start: ") + m_process.errorString();
        else if (!waitFor([this] { return m_ready || m_process.state() != QProcess::Running; },
                          10000) ||
                 !m_ready)
            m_error = QStringLiteral("MQTT.js peer: the script did not come up");
    }
    if (!m_ready)
        qWarning("%s", qPrintable(m_error));
    return m_ready;
}

// Returns once the command is written. It does not go through _command(), since the outcome
// arrives as a "connected" or "closed" event and not as an awaited answer.
bool MqttJsPeer::connectToHost()
{
    if (m_state != Disconnected || !start())
        return false;
    QJsonObject command{{"cmd", "connect"},       {"seq", m_nextSeq++},
                        {"host", m_host},         {"port", m_port},
                        {"clientId", m_clientId}, {"protocolVersion", int(m_version)}};
    // A password without a user name is not sent.
    if (!m_username.isEmpty()) {
        command.insert(QStringLiteral("username"), m_username);
        command.insert(QStringLiteral("password"), m_password);
    }
    if (!m_pskIdentity.isEmpty())
        command.insert(QStringLiteral("psk"),
                       QJsonObject{{"identity", m_pskIdentity}, {"key", m_pskKey}});
    m_lastError.clear();
    // Needed before any answer is read: from Disconnected, a "closed" event would be no change of
    // state, and a failed attempt would never emit disconnected().
    _setState(Connecting);
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    return true;
}

bool MqttJsPeer::connectAndWait(int timeoutMs)
{
    if (m_state == Connected)
        return true;
    // An attempt already under way is joined, not started again.
    if (m_state == Disconnected && !connectToHost())
        return false;
    // Running out of time leaves the state at Connecting, so the attempt may still succeed later.
    if (waitFor([this] { return m_state != Connecting; }, timeoutMs) && m_state == Connected)
        return true;
    qWarning("MQTT.js peer: no connection to %s:%d: %s", qPrintable(m_host), m_port,
             m_lastError.isEmpty() ? "no answer" : qPrintable(m_lastError));
    return false;
}

void MqttJsPeer::disconnectFromHost()
{
    if (m_process.state() == QProcess::Running)
        _command({{"cmd", "disconnect"}});
    // Set here too, in case no "closed" event came; if one did, _setState() sees no change and
    // disconnected() is not emitted twice.
    _setState(Disconnected);
}

bool MqttJsPeer::subscribe(const QString& filter, int qos, bool noLocal)
{
    if (m_state != Connected)
        return false;
    return _command({{"cmd", "subscribe"}, {"topic", filter}, {"qos", qos}, {"noLocal", noLocal}})
        .ok;
}

bool MqttJsPeer::publish(const QString& topic, const QByteArray& payload, int qos, bool retain)
{
    if (m_state != Connected)
        return false;
    // Base64 carries arbitrary payload bytes, zeros included, through JSON text.
    return _command({{"cmd", "publish"},
                     {"topic", topic},
                     {"payload", QString::fromLatin1(payload.toBase64())},
                     {"qos", qos},
                     {"retain", retain}})
        .ok;
}

bool MqttJsPeer::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return waitForCondition(condition, timeoutMs);
}

// Sends one command and waits for the answer with its number. Numbers are not reused, so an answer
// that comes after the time-out cannot be taken for that of a later command. If the script exits
// first, take() finds nothing and returns a default Done, whose ok is false.
MqttJsPeer::Done MqttJsPeer::_command(QJsonObject command, int timeoutMs)
{
    const int seq = m_nextSeq++;
    command.insert(QStringLiteral("seq"), seq);
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    if (!waitFor([&] { return m_done.contains(seq) || m_process.state() != QProcess::Running; },
                 timeoutMs))
        return {false, QStringLiteral("no answer")};
    return m_done.take(seq);
}

void MqttJsPeer::_readOutput()
{
    // A read may end in the middle of a line. The rest stays in m_buffer: '{"event":"rea' waits
    // until 'dy"}' and its newline arrive.
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        // A line that is not a JSON object gives an empty name, matches no branch and is dropped.
        const QJsonObject event = QJsonDocument::fromJson(m_buffer.left(end)).object();
        // Removed before its signals go out, so a receiver that runs the event loop cannot have
        // the same line handled twice.
        m_buffer.remove(0, end + 1);
        const QString name = event.value(QLatin1String("event")).toString();
        if (name == QLatin1String("done")) {
            m_done.insert(event.value(QLatin1String("seq")).toInt(),
                          {event.value(QLatin1String("ok")).toBool(),
                           event.value(QLatin1String("error")).toString()});
        } else if (name == QLatin1String("message")) {
            Message message{
                event.value(QLatin1String("topic")).toString(),
                QByteArray::fromBase64(event.value(QLatin1String("payload")).toString().toLatin1()),
                event.value(QLatin1String("qos")).toInt(),
                event.value(QLatin1String("retain")).toBool()};
            // Stored first, so that a receiver already finds it in messages(); the signal uses the
            // local copy, which a clearMessages() there does not touch.
            m_messages << message;
            emit messageReceived(message.payload, message.topic, message.retained);
        } else if (name == QLatin1String("connected")) {
            _setState(Connected);
        } else if (name == QLatin1String("closed")) {
            _setState(Disconnected);
        } else if (name == QLatin1String("error")) {
            m_lastError = event.value(QLatin1String("message")).toString();
        } else if (name == QLatin1String("ready")) {
            m_ready = true;
        }
    }
}

void MqttJsPeer::_setState(State state)
{
    if (state == m_state)
        return;
    const State old = m_state;
    // Changed before the signals, so that receivers asking state() get the new value.
    m_state = state;
    emit stateChanged(state);
    if (state == Connected)
        emit connected();
    else if (state == Disconnected && old != Disconnected)
        emit disconnected();
}
