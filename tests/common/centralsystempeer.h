#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <optional>

// The strict OCPP 1.6 central system of tests/centralsystem (ocpp-rpc in strict mode) on a free
// loopback port, driven over its stdin and stdout. It keeps every event it reports: the
// handshakes, every frame both ways, the station's calls, the closes and the strict-mode
// validation failures, each of which fails the running test unless it was expected.
class CentralSystemPeer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // wss with this certificate and key (PEM files).
        QString certificate;
        QString key;
        // A plain WebSocket server that accepts this subprotocol whatever was offered ("" for
        // none) and speaks no OCPP.
        std::optional<QString> forcedProtocol;
        // 0: a free one.
        int port = 0;
    };

    explicit CentralSystemPeer(QObject* parent = nullptr);
    ~CentralSystemPeer() override;

    // Starts the script and waits until it listens; false with error() set otherwise.
    bool start(const Options& options);
    bool start() { return start(Options()); }
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // "ws://127.0.0.1:<port>/" or wss; the station appends its identity.
    QString url() const;
    qint64 pid() const { return m_process.processId(); }
    // SIGSTOP and SIGCONT: a central system that has stopped answering, pings included.
    void pause();
    void resume();

    // How the station's call of action is answered from now on: a result, a CALLERROR or
    // never. once: only the next call. Without any, ask events wait for reply().
    void setAnswer(const QString& action, const QJsonObject& result, bool once = false);
    void setError(const QString& action, const QString& code, const QString& description = {},
                  bool once = false);
    void hold(const QString& action, bool once = false);
    // The next times calls of action get this answer ({"result": ...} or {"error": {"code",
    // "description"}}, either with "delayMs" to hold it back), before the standing one.
    void answerFirst(const QString& action, int times, const QJsonObject& answer);
    void clearAnswer(const QString& action);
    void reply(int token, const QJsonObject& result);
    void replyError(int token, const QString& code, const QString& description = {});

    // A call to the station, validated in strict mode; the answer comes as a callResult or
    // callFailed event with this reference.
    int call(const QString& action, const QJsonObject& params, int timeoutMs = 10000);
    // Waits for the answer to call(ref): the event, or an empty object on time-out.
    QJsonObject waitForAnswer(int ref, int timeoutMs = 10000);
    // A frame strict mode would refuse to send.
    void sendRaw(const QString& text);
    void sendLarge(int bytes);
    void close(int code = 1000);

    // Failures the test provokes on purpose; each one that arrives uses up one.
    void expectValidationFailures(int count) { m_expectedFailures += count; }

    QList<QJsonObject> events(const QString& name = {}) const;
    // Waits until an event named name, not older than the index from, satisfies accept.
    QJsonObject waitForEvent(const QString& name,
                             const std::function<bool(const QJsonObject&)>& accept = {},
                             int timeoutMs = 10000, int from = 0);
    int eventCount() const { return int(m_events.size()); }

    // The station's calls so far ([2, id, action, payload] frames), optionally of one action.
    QList<QJsonArray> stationCalls(const QString& action = {}) const;
    QJsonArray waitForStationCall(const QString& action, int timeoutMs = 10000, int from = 0);
    // The frames the station sent, as text.
    QStringList stationFrames() const;
    void clearEvents() { m_events.clear(); }

    // Waits for a condition while the event loop runs.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs);

private:
    void _command(QJsonObject command);
    void _readOutput();

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    QString m_error;
    bool m_secure = false;
    int m_port = 0;
    int m_nextRef = 1;
    int m_expectedFailures = 0;
    int m_nextSeq = 1;
    int m_lastDone = 0;
};
