// Status notifications through their queue, and the firmware, diagnostics, security and
// load-balancing notifications, against the strict central system. A minimum status duration
// of 2 is 200 ms here; the tests of that wait step the clock.
#include "knutil.h"
#include "linkfixture.h"
#include "manualclock.h"
#include "messagelog.h"

#include <QScopeGuard>

#include <atomic>
#include <ctime>

#include <QJsonArray>
#include <QJsonDocument>

using Ocpp::ChargePointErrorCode;
using Ocpp::ChargePointStatus;
using Ocpp::StatusNotification;
using namespace std::chrono_literals;

namespace {
// The timestamp is taken at each call, so a repeated status is a new record that can differ from
// the first in its time alone.
StatusNotification status(int connector, ChargePointStatus state,
                          ChargePointErrorCode error = ChargePointErrorCode::NoError,
                          const QString& info = {})
{
    StatusNotification notification;
    notification.connectorId = connector;
    notification.status = state;
    notification.errorCode = error;
    notification.info = info;
    notification.timestamp = QDateTime::currentDateTimeUtc();
    return notification;
}

// Gives each report in order of arrival as text such as "1 Charging". Index 3 is the payload of an
// OCPP call, after message type, id and action. The list begins with the "0 Available" from
// _connect(), which is why tests compare from mid(1) or expect one report more than they sent.
QStringList sentStatuses(CentralSystemPeer& peer)
{
    QStringList sent;
    for (const QJsonArray& call : peer.stationCalls("StatusNotification")) {
        const QJsonObject payload = call.at(3).toObject();
        sent << QStringLiteral("%1 %2")
                    .arg(payload.value("connectorId").toInt())
                    .arg(payload.value("status").toString());
    }
    return sent;
}

// Counts the queue's own lines while it lives and keeps them out of the test's output; the
// others go on as before.
class QueueLines {
public:
    // The counter is cleared before the handler goes in, so no line is lost. A Qt message handler
    // is a plain function without an object, hence the static members, and hence only one
    // QueueLines may live at a time.
    QueueLines()
    {
        s_count = 0;
        s_previous = qInstallMessageHandler(&QueueLines::_handle);
    }
    ~QueueLines() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // The category can be null, so it is tested before the comparison.
        if (context.category && qstrcmp(context.category, "backend.nq") == 0)
            ++s_count;
        else if (s_previous)
            s_previous(type, context, text);
    }
    // Atomic because Qt calls the handler on whichever thread logs.
    static inline std::atomic<int> s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// CPU time of all threads of this process, not time on the wall, so a sleeping process adds next
// to nothing. Seconds and nanoseconds are joined to milliseconds: 1 s and 250,000,000 ns give
// 1250.
qint64 processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void settlesBeforeSending();
    void errorsAtOnce();
    void repeatAndFlipBack();
    // Qt Test takes the rows for heldRecordKeepsItsOwnWait() from the slot of the same name with
    // _data added.
    void heldRecordKeepsItsOwnWait_data();
    void heldRecordKeepsItsOwnWait();
    void lowestConnectorFirst();
    void infoCut();
    void resyncAfterReconnect();
    void errorAnswerResendsThatConnector();
    void waitsQuietlyWhileLinkDown();
    void firmwareAndDiagnostics();
    void securityEvents();
    void securityEventAfterError();
    void securityEventsWhileOffline();
    void loadBalancingNotifications();
    void clientStatusNeedsExtension();

private:
    // Brings a link to the common starting point: registered, one StatusNotification received by
    // the central system and no call left open. It returns a bool because QVERIFY can only leave
    // the function it stands in, so the test itself has to check the result.
    bool _connect(LinkFixture& link);
    LinkBus m_bus;
};

void TestNotifications::initTestCase()
{
    QString error;
    // When initTestCase() fails, Qt Test runs none of the tests, so they can rely on a started
    // bus.
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    shortenOcppTimings();
}

bool TestNotifications::_connect(LinkFixture& link)
{
    if (!link.connect() || !link.waitForStatus(Backend::OnlineAccepted))
        return false;
    link.backend->setHasBeenRegistered([] { return true; });
    link.peer->setAnswer("StatusNotification", {});
    // The station's own resync after registration.
    link.backend->sendStatusNotificationForce(status(0, ChargePointStatus::Available));
    // The first wait ends when the report arrives, the second when its answer is back. Without the
    // second, a test could start with that call still open and miscount pendingCallCount().
    return CentralSystemPeer::waitFor([&] { return sentStatuses(*link.peer).size() == 1; }, 3000) &&
           CentralSystemPeer::waitFor([&] { return link.backend->pendingCallCount() == 0; }, 3000);
}

void TestNotifications::settlesBeforeSending()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    ManualClock clock;
    const NotificationQueue& queue = link.backend->notificationQueue();
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Preparing));
    clock.advance(100ms);
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Charging));
    // The wait runs from the last change.
    clock.advance(199ms);
    // Preparing came at 0 ms and Charging at 100 ms, so this is 299 ms. A wait counted from the
    // first change would have ended at 200 ms.
    QCOMPARE(queue.sendState(1), int(NotificationQueue::Waiting));
    clock.advance(1ms);
    // Only leaving Waiting is checked here, because Sent also needs the answer of the central
    // system, which comes later through the event loop.
    QVERIFY(queue.sendState(1) != NotificationQueue::Waiting);
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 2, 5000);
    QCOMPARE(sentStatuses(*link.peer).last(), "1 Charging");
}

void TestNotifications::errorsAtOnce()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // Standing still: an error waits for no time at all.
    ManualClock clock;
    link.backend->sendStatusNotification(
        status(1, ChargePointStatus::Faulted, ChargePointErrorCode::GroundFailure));
    // Checked straight after the call, before the clock or the event loop has moved.
    QVERIFY(link.backend->notificationQueue().sendState(1) != NotificationQueue::Waiting);
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 2, 5000);
    const QJsonObject payload =
        link.peer->stationCalls("StatusNotification").last().at(3).toObject();
    QCOMPARE(payload.value("errorCode").toString(), "GroundFailure");
    QCOMPARE(payload.value("status").toString(), "Faulted");
}

void TestNotifications::repeatAndFlipBack()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Available));
    // Connector 1 must first be known as Available at the central system; otherwise the flip back
    // below would be news and would be sent.
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 2, 3000);
    QTRY_COMPARE(link.backend->pendingCallCount(), 0);
    ManualClock clock;
    // The same again, later: a repeat.
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Available));
    // Away and back within the duration: nothing then.
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Preparing));
    clock.advance(50ms);
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Available));
    // The total is now 550 ms, well past the 200 ms after which a held Preparing or a repeated
    // Available would have fallen due.
    clock.advance(500ms);
    QCOMPARE(link.backend->notificationQueue().sendState(1), int(NotificationQueue::Sent));
    // No open call together with the exact list below shows that nothing more was sent or is on
    // its way.
    QCOMPARE(link.backend->pendingCallCount(), 0);
    QCOMPARE(sentStatuses(*link.peer), (QStringList{"0 Available", "1 Available"}));
}

void TestNotifications::heldRecordKeepsItsOwnWait_data()
{
    QTest::addColumn<QList<ChargePointStatus>>("other");
    // False walks through the list once, so connector 2 ends where it began; true cycles through
    // it, so connector 2 never settles.
    QTest::addColumn<bool>("otherRepeats");
    QTest::newRow("other connector flips back")
        << QList<ChargePointStatus>{ChargePointStatus::Preparing, ChargePointStatus::Available}
        << false;
    QTest::newRow("other connector keeps changing")
        << QList<ChargePointStatus>{ChargePointStatus::Charging, ChargePointStatus::SuspendedEV}
        << true;
}

// Connector 1 settles while connector 2 changes every 50 ms: connector 1's report goes when its
// own 200 ms have passed.
void TestNotifications::heldRecordKeepsItsOwnWait()
{
    QFETCH(QList<ChargePointStatus>, other);
    QFETCH(bool, otherRepeats);
    LinkFixture link;
    QVERIFY(_connect(link));
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Charging));
    link.backend->sendStatusNotification(status(2, ChargePointStatus::Available));
    // Three reports: the one from _connect() and the first status of each connector, sent here in
    // real time before the clock is taken over.
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 3, 3000);
    QTRY_COMPARE(link.backend->pendingCallCount(), 0);

    ManualClock clock;
    const NotificationQueue& queue = link.backend->notificationQueue();
    link.backend->sendStatusNotification(status(1, ChargePointStatus::SuspendedEV));
    // The flip back takes its two entries at 50 and 100 ms. The changing connector takes three
    // steps, Charging at 50, SuspendedEV at 100 and Charging at 150 ms.
    const int steps = otherRepeats ? 3 : int(other.size());
    for (int step = 0; step < steps; ++step) {
        clock.advance(50ms);
        link.backend->sendStatusNotification(status(2, other.at(step % other.size())));
    }
    // Brings both rows to 199 ms after connector 1's change: 99 ms more after two steps, 49 ms
    // more after three.
    clock.advance(std::chrono::milliseconds(199 - 50 * steps));
    QCOMPARE(queue.sendState(1), int(NotificationQueue::Waiting));
    clock.advance(1ms);
    QVERIFY(queue.sendState(1) != NotificationQueue::Waiting);
    // One more change at the very moment connector 1 falls due: index 3 % 2 = 1, so SuspendedEV.
    // It must not pull connector 1 back into waiting.
    if (otherRepeats)
        link.backend->sendStatusNotification(status(2, other.at(steps % other.size())));
    // Looks for the report anywhere in the list, since in the changing row connector 2 may send as
    // well.
    QTRY_VERIFY_WITH_TIMEOUT(sentStatuses(*link.peer).contains("1 SuspendedEV"), 5000);
    if (!otherRepeats) {
        // Connector 2 is back where the central system has it: not sent again.
        clock.advance(500ms);
        QTRY_COMPARE(link.backend->pendingCallCount(), 0);
        QCOMPARE(queue.sendState(2), int(NotificationQueue::Sent));
        QCOMPARE(sentStatuses(*link.peer).mid(1),
                 (QStringList{"1 Charging", "2 Available", "1 SuspendedEV"}));
    }
}

void TestNotifications::lowestConnectorFirst()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // Both fall due at the same moment.
    ManualClock clock;
    // Connector 2 is queued first, so sending in order of arrival would give the wrong result
    // below.
    link.backend->sendStatusNotification(status(2, ChargePointStatus::Charging));
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Preparing));
    clock.advance(200ms);
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 3, 3000);
    QCOMPARE(sentStatuses(*link.peer).mid(1), (QStringList{"1 Preparing", "2 Charging"}));
}

void TestNotifications::infoCut()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // Ten characters more than the 50 that OCPP 1.6 allows for info. The report carries an error,
    // so it goes without the settling wait.
    const QString info(60, QLatin1Char('i'));
    link.backend->sendStatusNotification(
        status(1, ChargePointStatus::Faulted, ChargePointErrorCode::OtherError, info));
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 2, 3000);
    QCOMPARE(link.peer->stationCalls("StatusNotification").last().at(3).toObject().value("info"),
             info.left(50));
}

void TestNotifications::resyncAfterReconnect()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // 1001 is the WebSocket close code for an endpoint that is going away. The first "connected"
    // event belongs to _connect(), so the second one marks the reconnect.
    link.peer->close(1001);
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->events("connected").size(), 2, 5000);
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    QVERIFY(link.backend->statusResyncPending());
    link.backend->sendStatusNotification(
        status(1, ChargePointStatus::Faulted, ChargePointErrorCode::GroundFailure));
    // Even an error, which normally goes at once, is held while the resync is pending: the count
    // stays at the one report from before the close.
    QTest::qWait(200);
    QCOMPARE(sentStatuses(*link.peer).size(), 1);
    // The forced record ends the hold. The same error is then given again, and the total of 3
    // allows for it only once.
    link.backend->sendStatusNotificationForce(status(0, ChargePointStatus::Available));
    link.backend->sendStatusNotification(
        status(1, ChargePointStatus::Faulted, ChargePointErrorCode::GroundFailure));
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).size(), 3, 3000);
    // The error goes at once; the forced record keeps its wait.
    QCOMPARE(sentStatuses(*link.peer).mid(1), (QStringList{"1 Faulted", "0 Available"}));
}

// The test answers each report itself: connector 1's first one with a CALLERROR.
void TestNotifications::errorAnswerResendsThatConnector()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // Without a prepared answer each call shows up as an "ask" event, whose token the reply must
    // carry.
    link.peer->clearAnswer("StatusNotification");
    // Tokens already replied to. They keep answerNext() from taking an earlier event for the same
    // connector a second time.
    QSet<int> answered;
    const auto answerNext = [&](int connector, bool fail) {
        const QJsonObject ask = link.peer->waitForEvent(
            "ask",
            [&](const QJsonObject& e) {
                return e.value("action") == "StatusNotification" &&
                       !answered.contains(e.value("token").toInt()) &&
                       e.value("params").toObject().value("connectorId").toInt() == connector;
            },
            3000);
        // An empty object means that no matching report came within 3 s.
        if (ask.isEmpty())
            return false;
        answered << ask.value("token").toInt();
        if (fail)
            link.peer->replyError(ask.value("token").toInt(), "InternalError", "try again");
        else
            link.peer->reply(ask.value("token").toInt(), {});
        return true;
    };
    link.backend->sendStatusNotification(
        status(2, ChargePointStatus::Faulted, ChargePointErrorCode::GroundFailure));
    QVERIFY(answerNext(2, false));
    // Connector 2 is settled before connector 1 fails, so a retry that resent everything would
    // show up as a second "2 Faulted" at the end.
    QTRY_COMPARE(link.backend->notificationQueue().sendState(2), int(NotificationQueue::Sent));
    link.backend->sendStatusNotification(
        status(1, ChargePointStatus::Faulted, ChargePointErrorCode::GroundFailure));
    QVERIFY(answerNext(1, true));
    // The CALLERROR puts the record back to Waiting instead of dropping it.
    QTRY_COMPARE(link.backend->notificationQueue().sendState(1), int(NotificationQueue::Waiting));
    // Meanwhile connector 1 changed: the retry sends its newest record.
    link.backend->sendStatusNotification(
        status(1, ChargePointStatus::Faulted, ChargePointErrorCode::HighTemperature));
    // Four calls: the one from _connect(), connector 2's error, connector 1's failed report and
    // its retry.
    QTRY_VERIFY_WITH_TIMEOUT(link.peer->stationCalls("StatusNotification").size() >= 4, 3000);
    QVERIFY(answerNext(1, false));
    QTRY_COMPARE(link.backend->notificationQueue().sendState(1), int(NotificationQueue::Sent));
    QCOMPARE(link.backend->notificationQueue().sendState(2), int(NotificationQueue::Sent));
    const QList<QJsonArray> calls = link.peer->stationCalls("StatusNotification");
    QCOMPARE(calls.last().at(3).toObject().value("errorCode").toString(), "HighTemperature");
    QCOMPARE(sentStatuses(*link.peer).count("2 Faulted"), 1);
}

// Reports of two connectors fall due after the station left the link and while it cannot get
// it back: the queue tries each of them once per retry, stays quiet and idle for a minute of
// the station's time (6 s here), and delivers both once the link is back.
void TestNotifications::waitsQuietlyWhileLinkDown()
{
    // 1 s here: both reports are still waiting when the link goes.
    LinkFixture link("MinimumStatusDuration=10\n");
    // The record forced by _connect() waits that 1 s too, which still fits its limit of 3 s.
    QVERIFY(_connect(link));
    link.backend->sendStatusNotification(status(1, ChargePointStatus::Charging));
    link.backend->sendStatusNotification(status(2, ChargePointStatus::Preparing));
    // The central system stops answering, so the station's next handshakes hang.
    link.peer->pause();
    // Resumes the peer even when a check below leaves the test early. Declared after the link, the
    // guard runs before the link is torn down, so teardown does not meet a paused peer.
    const auto resume = qScopeGuard([&] { link.peer->resume(); });
    link.backend->client()->abortConnection("Left by the test");
    QTRY_VERIFY(link.backend->registrationStatus() != Backend::OnlineAccepted);
    // Both must still be waiting here; a report already sent would leave the window below with
    // nothing to measure.
    QCOMPARE(link.backend->notificationQueue().sendState(1), int(NotificationQueue::Waiting));
    QCOMPARE(link.backend->notificationQueue().sendState(2), int(NotificationQueue::Waiting));

    constexpr int WindowMs = 6000;
    int lines = 0;
    qint64 cpuMs = 0;
    {
        // Lives only in this block, so the earlier message handler is back before any check can
        // print a failure.
        QueueLines counted;
        const qint64 cpuBefore = processCpuMs();
        QTest::qWait(WindowMs);
        cpuMs = processCpuMs() - cpuBefore;
        lines = counted.count();
    }
    // One attempt per retry period plus one for a period that straddles the edge of the window. A
    // retry time of 1000 ms, for example, would give 7 attempts and so at most 14 lines for the
    // two connectors.
    const int attempts = WindowMs / Ocpp::OcppTimings::current().statusRetryMs + 1;
    QVERIFY2(lines <= 2 * attempts, qPrintable(QStringLiteral("%1 lines").arg(lines)));
    // At most 300 ms of CPU in 6 s, or 5 percent, which a queue that polls in a tight loop would
    // exceed.
    QVERIFY2(cpuMs < WindowMs / 20, qPrintable(QStringLiteral("%1 ms of CPU").arg(cpuMs)));
    // The failed attempts must not use the records up: both are still there to be delivered.
    QCOMPARE(link.backend->notificationQueue().sendState(1), int(NotificationQueue::Waiting));
    QCOMPARE(link.backend->notificationQueue().sendState(2), int(NotificationQueue::Waiting));

    // The guard resumes the peer once more at the end, so resume() has to bear being called twice.
    link.peer->resume();
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted, 15000));
    QTRY_COMPARE_WITH_TIMEOUT(sentStatuses(*link.peer).mid(1),
                              (QStringList{"1 Charging", "2 Preparing"}), 5000);
}

void TestNotifications::firmwareAndDiagnostics()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    link.peer->setAnswer("FirmwareStatusNotification", {});
    link.peer->setAnswer("DiagnosticsStatusNotification", {});
    link.backend->notifyFirmwareStatus(3);
    // Code 7 has no status to send: it must log this line, and the count of one
    // FirmwareStatusNotification below shows that nothing went out for it. Code 5 is treated the
    // same way for diagnostics.
    QTest::ignoreMessage(QtCriticalMsg, "notifyFirmwareStatus Unhandled notification!");
    link.backend->notifyFirmwareStatus(7);
    link.backend->notifyDiagnosticsStatus(4);
    QTest::ignoreMessage(QtCriticalMsg, "notifyDiagnosticsStatus Unhandled notification!");
    link.backend->notifyDiagnosticsStatus(5);
    // The diagnostics call is made after both firmware calls, so waiting for it gives those time
    // to arrive before they are counted.
    QVERIFY(!link.peer->waitForStationCall("DiagnosticsStatusNotification").isEmpty());
    QCOMPARE(link.peer->stationCalls("FirmwareStatusNotification").size(), 1);
    QCOMPARE(link.peer->stationCalls("FirmwareStatusNotification").first().at(3).toObject(),
             (QJsonObject{{"status", "DownloadFailed"}}));
    QCOMPARE(link.peer->stationCalls("DiagnosticsStatusNotification").size(), 1);
    QCOMPARE(link.peer->stationCalls("DiagnosticsStatusNotification").first().at(3).toObject(),
             (QJsonObject{{"status", "Idle"}}));
}

// One held in transit, twenty waiting, the next one dropped.
void TestNotifications::securityEvents()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // Without an answer the first event stays in transit, and the later ones have to pile up in
    // the queue.
    link.peer->hold("SecurityEventNotification");
    // A fixed UTC time, so that the timestamp in the payload can be compared as exact text.
    const QDateTime when(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    link.backend->sendSecurityEvent(when, "FirmwareUpdated", QString(300, QLatin1Char('t')));
    const QJsonArray first = link.peer->waitForStationCall("SecurityEventNotification");
    // The 300 characters of techInfo are cut to 255, the longest that OCPP's security extension
    // allows.
    QCOMPARE(first.at(3).toObject(), (QJsonObject{{"timestamp", "2024-05-01T12:00:00Z"},
                                                  {"type", "FirmwareUpdated"},
                                                  {"techInfo", QString(255, QLatin1Char('t'))}}));
    for (int i = 0; i < 20; ++i)
        link.backend->sendSecurityEvent(when, QStringLiteral("Event%1").arg(i), "x");
    QTest::ignoreMessage(QtWarningMsg,
                         "sendSecurityEvent Message queue is full. Dropping security event");
    link.backend->sendSecurityEvent(when, "Dropped", "x");
    // Of 22 events one is in transit, 20 wait and the last is lost. The one in transit does not
    // take up a place in the queue.
    QCOMPARE(link.backend->messageQueue().waiting(), 20);
    QCOMPARE(link.peer->stationCalls("SecurityEventNotification").size(), 1);
}

void TestNotifications::securityEventAfterError()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    link.peer->setError("SecurityEventNotification", "InternalError", "no", true);
    const QDateTime when = QDateTime::currentDateTimeUtc();
    link.backend->sendSecurityEvent(when, "First", "x");
    link.backend->sendSecurityEvent(when, "Second", "x");
    QVERIFY(!link.peer->waitForStationCall("SecurityEventNotification").isEmpty());
    // Set once the first event has arrived, so the error meets that one and the second is
    // accepted.
    link.peer->setAnswer("SecurityEventNotification", {});
    QElapsedTimer clock;
    // Starts only after the test has seen the first call, which can be a little after the pause
    // began; the check for 250 ms instead of 300 allows for that.
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->stationCalls("SecurityEventNotification").size(), 2, 3000);
    // The pause after an error is 300 ms here (10 s in the station).
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    // The second call carries the second event, so an event answered with an error is given up and
    // not repeated.
    QCOMPARE(
        link.peer->stationCalls("SecurityEventNotification").last().at(3).toObject().value("type"),
        "Second");
}

void TestNotifications::securityEventsWhileOffline()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    link.peer->setAnswer("SecurityEventNotification", {});
    link.peer->hold("BootNotification");
    // Accepted before, so the station comes back without a boot; hold nothing else.
    link.peer->close(1001);
    // The events must be queued while the link is down but the earlier registration still counts.
    QVERIFY(link.waitForStatus(Backend::OfflineAccepted));
    const QDateTime when = QDateTime::currentDateTimeUtc();
    for (const char* type : {"One", "Two", "Three"})
        link.backend->sendSecurityEvent(when, QLatin1String(type), "x");
    // The time covers the reconnect and three round trips, since each event waits for the answer
    // to the one before.
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->stationCalls("SecurityEventNotification").size(), 3, 5000);
    QStringList types;
    for (const QJsonArray& call : link.peer->stationCalls("SecurityEventNotification"))
        types << call.at(3).toObject().value("type").toString();
    // Events queued offline keep their order.
    QCOMPARE(types, (QStringList{"One", "Two", "Three"}));
}

// The client-status extension is only accepted on a site's controller: a station with its
// load-balancing tree.
void TestNotifications::loadBalancingNotifications()
{
    // Declared before the guard and the link, so the directory outlives both: the link goes first,
    // then the environment is restored, then the files are removed.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("mnt/data/etc")));
    ConfigFixture::write(root.filePath("mnt/data/etc/kirnet.ini"), "[General]\n");
    qputenv("VT_ROOT", QFile::encodeName(root.path()));
    // The variable belongs to the whole process, so without this guard the later tests would still
    // run against the temporary directory.
    const auto restore = qScopeGuard([] {
        qunsetenv("VT_ROOT");
        KnUtil::forgetKirnetEnabled();
    });
    LinkFixture link("[General]\nlocalcontroller=1\n");
    KnUtil::forgetKirnetEnabled();
    // Whether this value is accepted depends on the station's role, so the directory tree and the
    // localcontroller setting have to be in place first.
    QVERIFY(link.config->manager->setValue(Setting::CustomizationCtrlEnabled,
                                           QStringLiteral("com.orvex.knclientstatus")));
    QVERIFY(_connect(link));
    QVERIFY(link.backend->usesKnClientStatus());
    link.peer->setAnswer("DataTransfer", {{"status", "Accepted"}});
    link.backend->knClientStatusDataTransfer({"A", "B"});
    link.backend->notifyKNFirmwareStatus(8);
    // The two calls are read by position below: client status at 0, firmware status at 1, in the
    // order they were made.
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->stationCalls("DataTransfer").size(), 2, 3000);
    const QJsonObject status = link.peer->stationCalls("DataTransfer").at(0).at(3).toObject();
    QCOMPARE(status.value("vendorId").toString(), "com.orvex");
    QCOMPARE(status.value("messageId").toString(), "KnClientStatus");
    // DataTransfer carries its data as a string, so the JSON inside is parsed a second time.
    // Comparing objects makes spacing irrelevant, while the firmware text below must match to the
    // character.
    QCOMPARE(QJsonDocument::fromJson(status.value("data").toString().toUtf8()).object(),
             (QJsonObject{{"KnLostClient", QJsonArray{"A", "B"}}}));
    const QJsonObject firmware = link.peer->stationCalls("DataTransfer").at(1).at(3).toObject();
    QCOMPARE(firmware.value("messageId").toString(), "KNFirmwareStatusNotification");
    QCOMPARE(firmware.value("data").toString(), "{\"status\":\"Published\"}");
    // Not registered: nothing.
    link.peer->hold("BootNotification");
    link.backend->updateBackendStatus(Backend::Pending);
    link.backend->knClientStatusDataTransfer({"C"});
    // Something that must not happen can only be given time to show: 100 ms with the event loop
    // running, then the count is still 2.
    QTest::qWait(100);
    QCOMPARE(link.peer->stationCalls("DataTransfer").size(), 2);
}

void TestNotifications::clientStatusNeedsExtension()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // The same call as in loadBalancingNotifications(), but on a plain link where the extension
    // was never set, so nothing may reach the central system.
    link.backend->knClientStatusDataTransfer({"A", "B"});
    QTest::qWait(100);
    QVERIFY(link.peer->stationCalls("DataTransfer").isEmpty());
}

// Runs the slots under a QCoreApplication, which gives timers and sockets an event loop without
// needing a display. The .moc include below is needed because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
