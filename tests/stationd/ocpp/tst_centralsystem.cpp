// The backend frame against the strict central system: the status machine, calls in flight
// and their time-out, the failure count, decoding and answering of received frames.
#include "idtoken.h"
#include "linkfixture.h"
#include "messagelog.h"
#include "metervalues.h"
#include "systemlog.h"

#include <QJsonDocument>

#include <limits>

using Ocpp::CentralSystem;
using Status = Backend::RegistrationStatus;

// Only the bus is shared. The tests build a LinkFixture each, with its own settings and system
// log, so nothing logged or counted in one reaches the next.
class TestCentralSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void statusMachine_data();
    void statusMachine();
    void lateResultDropped();
    void fourthFailureDropsLinkAndReconnectsAccepted();
    void oneCallAtATimeAndMeterValuesKeptThroughALostLink();
    void sensitiveValueMasked();
    void invalidReasonLoggedFiveTimes();
    void receivedFrames_data();
    void receivedFrames();
    void bootAnswers_data();
    void bootAnswers();
    void loggedFramesAreBounded_data();
    void loggedFramesAreBounded();

private:
    LinkBus m_bus;
};

void TestCentralSystem::initTestCase()
{
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    // The timings are process-wide, so setting them once covers the tests that follow. The limits
    // used below rest on them, above all the call time-out of 2000 ms.
    shortenOcppTimings();
}

// The status asked for is not always the one taken. Connected is a report from the link: it
// restores an earlier acceptance, leaves Pending as it is and becomes the status itself only from
// Offline.
void TestCentralSystem::statusMachine_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("to");
    // The registration notifications emitted, in order ("" none).
    QTest::addColumn<QString>("notified");
    // Checked only where true; false makes no statement about the flag.
    QTest::addColumn<bool>("resync");

    // Asking for Offline again changes nothing, yet the notification is still sent.
    QTest::newRow("Offline, Offline") << int(Backend::Offline) << int(Backend::Offline)
                                      << int(Backend::Offline) << "false" << true;
    // Losing the link keeps the acceptance, which is what lets the next row come back without a
    // new boot.
    QTest::newRow("OnlineAccepted, Offline")
        << int(Backend::OnlineAccepted) << int(Backend::Offline) << int(Backend::OfflineAccepted)
        << "false" << true;
    QTest::newRow("OfflineAccepted, Connected")
        << int(Backend::OfflineAccepted) << int(Backend::Connected) << int(Backend::OnlineAccepted)
        << "true" << false;
    QTest::newRow("OnlineAccepted, Connected")
        << int(Backend::OnlineAccepted) << int(Backend::Connected) << int(Backend::OnlineAccepted)
        << "true" << false;
    // No acceptance to return to: the status waits at Connected for the boot's answer, and nothing
    // is notified yet.
    QTest::newRow("Offline, Connected") << int(Backend::Offline) << int(Backend::Connected)
                                        << int(Backend::Connected) << "" << false;
    QTest::newRow("Pending, Connected")
        << int(Backend::Pending) << int(Backend::Connected) << int(Backend::Pending) << "" << false;
    // An acceptance is announced whatever the refusal before it.
    QTest::newRow("Rejected, OnlineAccepted")
        << int(Backend::Rejected) << int(Backend::OnlineAccepted) << int(Backend::OnlineAccepted)
        << "true" << false;
    QTest::newRow("Connected, OfflineAccepted")
        << int(Backend::Connected) << int(Backend::OfflineAccepted) << int(Backend::OfflineAccepted)
        << "false" << false;
    QTest::newRow("Connected, Unknown") << int(Backend::Connected) << int(Backend::Unknown)
                                        << int(Backend::Unknown) << "false" << false;
    QTest::newRow("Connected, Pending")
        << int(Backend::Connected) << int(Backend::Pending) << int(Backend::Pending) << "" << false;
    // A number outside the expected statuses leaves everything as it was, without a notification.
    QTest::newRow("Pending, 9") << int(Backend::Pending) << 9 << int(Backend::Pending) << ""
                                << false;
}

// On a client that never connects: the boot a Connected asks for fails at once.
void TestCentralSystem::statusMachine()
{
    QFETCH(int, from);
    QFETCH(int, requested);
    QFETCH(int, to);
    QFETCH(QString, notified);
    QFETCH(bool, resync);
    // Never connected; it supplies the configuration and the log sink. Declared before the
    // backend, so it is destroyed after it.
    LinkFixture link;
    CentralSystem backend(std::make_unique<Ocpp::WsClient>(QStringLiteral("ws://127.0.0.1:1/x")),
                          std::make_unique<Ocpp::ChargePoint16>(nullptr));
    // Straight into the starting status: Offline, then the one asked for.
    if (from == Backend::Connected) {
        // Pending holds no acceptance, so the Offline that follows is a plain one and Connected
        // stays Connected. By way of OnlineAccepted it would end as OnlineAccepted again.
        backend.updateBackendStatus(Backend::Pending);
        backend.updateBackendStatus(Backend::Offline);
        // Must stand right before the step that logs. If the line does not come, the test fails,
        // so this also proves that a boot was tried.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Bootnotification error"));
        backend.updateBackendStatus(Backend::Connected);
    } else if (from == Backend::OfflineAccepted) {
        // OfflineAccepted is reached the way it comes about in use, by losing an accepted link.
        backend.updateBackendStatus(Backend::OnlineAccepted);
        backend.updateBackendStatus(Backend::Offline);
    } else if (from != Backend::Offline) {
        backend.updateBackendStatus(Status(from));
    }
    // Proves the starting point, so that a failure further down belongs to the step under test.
    QCOMPARE(int(backend.registrationStatus()), from);
    // Among the rows that ask for Connected, only the one from Offline tries a boot; expecting the
    // line in the others would fail them.
    if (requested == Backend::Connected && from == Backend::Offline)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Bootnotification error"));
    // Created after the preparation, whose own notifications must not count.
    QSignalSpy notifications(&backend, &Backend::backendRegistrationNotification);
    backend.updateBackendStatus(Status(requested));
    QCOMPARE(int(backend.registrationStatus()), to);
    QStringList seen;
    for (const QList<QVariant>& args : std::as_const(notifications))
        seen << (args.at(0).toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    // Order and number are both checked: none gives "", one gives "true" and two would give
    // "true,false".
    QCOMPARE(seen.join(','), notified);
    if (resync)
        QVERIFY(backend.statusResyncPending());
}

void TestCentralSystem::lateResultDropped()
{
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    // The peer has no answer set for Heartbeat, so it reports the call as an ask event and leaves
    // it open.
    link.backend->sendHeartbeat();
    const QJsonObject ask = link.peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "Heartbeat"; });
    QVERIFY(!ask.isEmpty());
    // Reaches 0 through the time-out after about 2 s; the limit of 5 s leaves room for a slow
    // machine.
    QTRY_COMPARE_WITH_TIMEOUT(link.backend->pendingCallCount(), 0, 5000);
    QCOMPARE(link.backend->failureCount(), 1);
    // The answer to a call that failed already is known, not unexpected: dropped quietly.
    MessageLog log;
    // The token from the ask event lets the peer answer the call long after the backend has given
    // it up.
    link.peer->reply(ask.value("token").toInt(),
                     {{"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("Late answer to Heartbeat")));
    QVERIFY(!link.systemLog.contains("Invalid OCPP message: unexpected response message"));
    // Even a late answer shows the link works.
    QCOMPARE(link.backend->failureCount(), 0);
    // One that no call of this connection had is unexpected.
    link.peer->sendRaw(QStringLiteral("[3,\"never-sent\",{}]"));
    // Proves as well that the line checked for above does get logged when the id is unknown.
    QTRY_VERIFY(link.systemLog.contains("Invalid OCPP message: unexpected response message"));
}

void TestCentralSystem::fourthFailureDropsLinkAndReconnectsAccepted()
{
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    QSignalSpy lost(link.backend.get(), &Backend::backendConnectionLost);
    link.peer->hold("Heartbeat");
    // Sends a heartbeat the peer holds and waits until its time-out shows in the count, about 2 s
    // each time. A failing macro leaves only the lambda: the test is marked failed but runs on.
    auto failOnce = [&](int count) {
        link.backend->sendHeartbeat();
        QTRY_COMPARE_WITH_TIMEOUT(link.backend->failureCount(), count, 5000);
    };
    failOnce(1);
    failOnce(2);
    // An answer in between starts the count again.
    link.peer->setAnswer("Heartbeat",
                         {{"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}},
                         true);
    link.backend->sendHeartbeat();
    // An empty queue alone could also mean a time-out; the failure count of 0 in the next line
    // tells that the answer arrived.
    QTRY_COMPARE_WITH_TIMEOUT(link.backend->pendingCallCount(), 0, 5000);
    QCOMPARE(link.backend->failureCount(), 0);
    link.peer->hold("Heartbeat");
    failOnce(1);
    failOnce(2);
    failOnce(3);
    // Three failures in a row change neither status nor link; the next one does.
    QCOMPARE(link.backend->registrationStatus(), Backend::OnlineAccepted);
    QCOMPARE(lost.count(), 0);
    QSignalSpy notifications(link.backend.get(), &Backend::backendRegistrationNotification);
    // Not through failOnce: the fourth failure drops the link, so the loss is waited for and not a
    // count of 4.
    link.backend->sendHeartbeat();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    // More may follow once the link is back, so only the first and, at the end, the last are
    // looked at.
    QVERIFY(notifications.count() >= 1);
    QCOMPARE(notifications.first().at(0).toBool(), false);
    // The reset connection comes back accepted, without a second boot.
    QVERIFY(!link.peer->waitForEvent("closed").isEmpty());
    // Two, because the fixture's first connection is counted as well.
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->events("connected").size(), 2, 5000);
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    QCOMPARE(notifications.last().at(0).toBool(), true);
    // Still the boot of the first connection: OfflineAccepted turns into OnlineAccepted on
    // reconnecting, without asking again.
    QCOMPARE(link.peer->stationCalls("BootNotification").size(), 1);
}

// Calls go one at a time, in order. When the link goes, the meter values waiting stay queued and
// go again under their own ids once it is back; a call of another kind fails at once.
void TestCentralSystem::oneCallAtATimeAndMeterValuesKeptThroughALostLink()
{
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    // The boot and whatever followed it must be done, or the pending count of 4 below would not
    // hold.
    QTRY_COMPARE_WITH_TIMEOUT(link.backend->pendingCallCount(), 0, 5000);
    // The calls of one action so far, oldest first. Earlier ones stay in the list, so at(1) is
    // always the second that was asked.
    const auto asked = [&](const QString& action) {
        QList<QJsonObject> found;
        for (const QJsonObject& ask : link.peer->events("ask"))
            if (ask.value("action").toString() == action)
                found << ask;
        return found;
    };
    // The seconds go into both time and energy, so two reports can be told apart: 1 gives 10:00:01
    // and 1001, 2 gives 10:00:02 and 1002.
    const auto meterValues = [](int seconds) {
        MeterValues values;
        values.setConnectorId(1);
        values.setTimestamp(QDateTime(QDate(2024, 5, 1), QTime(10, 0, seconds), Qt::UTC));
        values.addSampledValue(
            SampledValue(SampledValue::EnergyActiveImportRegister, 1000 + seconds));
        return values;
    };
    QSignalSpy authorizeFailed(link.backend.get(), &Backend::authorizeFailed);
    // The heartbeat takes the line; behind it wait meter values, an authorization and meter values
    // again, in this order.
    link.backend->sendHeartbeat();
    link.backend->sendMeterValues(meterValues(1));
    link.backend->authorize(std::make_shared<IdToken>(QStringLiteral("04A1B2C3")));
    link.backend->sendMeterValues(meterValues(2));
    QVERIFY(!link.peer->waitForEvent("ask").isEmpty());
    // Time for a second call to show up, if one were sent before the first is answered.
    QTest::qWait(300);
    QCOMPARE(link.peer->events("ask").size(), 1);
    QVERIFY(link.backend->isCallInFlight());
    // The heartbeat in flight and the three behind it.
    QCOMPARE(link.backend->pendingCallCount(), 4);

    // Ends the heartbeat, which frees the line for the first meter values.
    link.peer->reply(link.peer->events("ask").first().value("token").toInt(),
                     {{"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    QTRY_COMPARE_WITH_TIMEOUT(asked("MeterValues").size(), 1, 5000);
    const QString first = asked("MeterValues").first().value("id").toString();
    // Gone before its answer: the authorization fails now, the meter values wait.
    link.backend->client()->abortConnection("test");
    // The limit of 1 s lies below the call time-out of 2 s, so a failure in time comes from the
    // lost link.
    QTRY_COMPARE_WITH_TIMEOUT(authorizeFailed.size(), 1, 1000);
    // Both meter values, the one that was in flight included.
    QCOMPARE(link.backend->pendingCallCount(), 2);
    // Two asks but one report: the peer sees the first meter values again after the reconnect, and
    // the same id proves it.
    QTRY_COMPARE_WITH_TIMEOUT(asked("MeterValues").size(), 2, 5000);
    QCOMPARE(asked("MeterValues").at(1).value("id").toString(), first);
    link.peer->reply(asked("MeterValues").at(1).value("token").toInt(), {});
    QTRY_COMPARE_WITH_TIMEOUT(asked("MeterValues").size(), 3, 5000);
    // The next ask is a different call; its timestamp, ending in 10:00:02, shows that it is the
    // report queued last.
    QVERIFY(asked("MeterValues").at(2).value("id").toString() != first);
    QCOMPARE(asked("MeterValues")
                 .at(2)
                 .value("params")
                 .toObject()
                 .value("meterValue")
                 .toArray()
                 .at(0)
                 .toObject()
                 .value("timestamp")
                 .toString(),
             QStringLiteral("2024-05-01T10:00:02Z"));
    link.peer->reply(asked("MeterValues").at(2).value("token").toInt(), {});
    QTRY_COMPARE_WITH_TIMEOUT(link.backend->pendingCallCount(), 0, 5000);
    // The authorization failed while it was still waiting and was not sent afterwards either.
    QVERIFY(asked("Authorize").isEmpty());
    QCOMPARE(link.backend->failureCount(), 0);
}

void TestCentralSystem::sensitiveValueMasked()
{
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    MessageLog log;
    const QString key = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    const int ref =
        link.peer->call("ChangeConfiguration", {{"key", "AuthorizationKey"}, {"value", key}});
    // The answer must be in before the log is read, or the line with the received call could still
    // be missing.
    QVERIFY(!link.peer->waitForAnswer(ref).isEmpty());
    bool received = false;
    for (const MessageLog::Entry& entry : log.entries()) {
        QVERIFY2(!entry.text.contains(key), qPrintable(entry.text));
        // Requires a line for the received frame with the mask in it; without this the test would
        // pass if the frame were not logged at all.
        received = received || (entry.text.startsWith("<") && entry.text.contains("************"));
    }
    QVERIFY(received);
    // Sent frames are masked by the same function, at any depth.
    Ocpp::OcppMessage answer(Ocpp::OcppMessage::CallResult);
    answer.setUniqueId("1");
    answer.setPayload(QJsonDocument::fromJson(
                          "{\"configurationKey\":[{\"key\":\"authorizationkey\",\"value\":\"AB\","
                          "\"readonly\":false},{\"key\":\"HeartbeatInterval\",\"value\":\"60\"}]}")
                          .object());
    // The key name is matched without regard to case, and "AB" turns into the full twelve
    // asterisks, so the length does not show. The value of HeartbeatInterval stays readable.
    // QJsonObject sorts its keys, which puts readonly before value.
    QCOMPARE(CentralSystem::loggedFrame(answer),
             QStringLiteral("[3,\"1\",{\"configurationKey\":[{\"key\":\"authorizationkey\","
                            "\"readonly\":false,\"value\":\"************\"},{\"key\":"
                            "\"HeartbeatInterval\",\"value\":\"60\"}]}]"));
}

void TestCentralSystem::invalidReasonLoggedFiveTimes()
{
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    // Drops the lines from connecting, since the whole log is compared below.
    link.systemLog.clear();
    for (int i = 0; i < 6; ++i)
        link.peer->sendRaw(QStringLiteral("[5,\"m%1\",{}]").arg(i));
    // Frames are handled in order, so the answer to this call means the six before it are done.
    link.peer->sendRaw("[2,\"last\",\"Nothing\",{}]");
    QVERIFY(!link.peer
                 ->waitForEvent("frame",
                                [](const QJsonObject& e) {
                                    // Skips the peer's own frame, which contains "last" too.
                                    return !e.value("outbound").toBool() &&
                                           e.value("text").toString().contains("\"last\"");
                                })
                 .isEmpty());
    // Six frames but five lines: the repeated reason is not logged a sixth time.
    QCOMPARE(link.systemLog,
             QStringList(5, QStringLiteral("Invalid OCPP message: invalid message type")));
}

namespace {
// Sends the frame raw and waits until the station has handled it.
bool sentAndHandled(LinkFixture& link, const QString& frame)
{
    link.peer->sendRaw(frame);
    // A call after it marks the end: its answer comes after any answer to the frame.
    link.peer->sendRaw("[2,\"end\",\"Nothing\",{}]");
    return !link.peer
                ->waitForEvent("frame",
                               [](const QJsonObject& e) {
                                   // The action Nothing is unknown, so the answer is an error
                                   // frame. The peer's own frames are left out.
                                   return !e.value("outbound").toBool() &&
                                          e.value("text").toString().startsWith("[4,\"end\"");
                               })
                .isEmpty();
}
} // namespace

// A call whose id can be read gets exactly one answer, an error if it is malformed. Where the id
// is empty or no text, or the frame is not a call, nothing is sent and only the system log tells
// why.
void TestCentralSystem::receivedFrames_data()
{
    QTest::addColumn<QString>("frame");
    // Compared as text, so the spaces after the second and third comma of an error frame count.
    QTest::addColumn<QString>("answer"); // "" for none
    QTest::addColumn<QString>("reason"); // the system-log reason, "" for none

    QTest::newRow("unknown action")
        << "[2,\"u1\",\"Nope\",{}]"
        << "[4,\"u1\", \"NotImplemented\", \"Requested Action is not known by receiver\",{}]"
        << "";
    // No station behind this client, so no schedule to tell.
    QTest::newRow("GetCompositeSchedule")
        << "[2,\"u2\",\"GetCompositeSchedule\",{\"connectorId\":1,\"duration\":60}]"
        << "[3,\"u2\",{\"status\":\"Rejected\"}]"
        << "";
    // A missing payload is a ProtocolError, while one of the wrong type, as in the rows below, is
    // a FormationViolation.
    QTest::newRow("call without payload")
        << "[2,\"u3\",\"Heartbeat\"]"
        << "[4,\"u3\", \"ProtocolError\", \"Payload for Action is incomplete\",{}]"
        << "malformed message";
    QTest::newRow("numeric action") << "[2,\"u4\",5,{}]"
                                    << "[4,\"u4\", \"FormationViolation\", \"Payload for Action is "
                                       "syntactically incorrect\",{}]"
                                    << "malformed message";
    QTest::newRow("text payload") << "[2,\"u5\",\"Reset\",\"x\"]"
                                  << "[4,\"u5\", \"FormationViolation\", \"Payload for Action is "
                                     "syntactically incorrect\",{}]"
                                  << "malformed message";
    QTest::newRow("empty id") << "[2,\"\",\"Reset\",{}]"
                              << ""
                              << "invalid message ID";
    QTest::newRow("numeric id") << "[2,7,\"Reset\",{}]"
                                << ""
                                << "invalid message ID";
    QTest::newRow("type 5") << "[5,\"u6\",{}]"
                            << ""
                            << "invalid message type";
    QTest::newRow("no JSON") << "nope"
                             << ""
                             << "malformed message";
    QTest::newRow("an object") << "{\"a\":1}"
                               << ""
                               << "malformed message";
    // No call had the id u7 either, yet the reason is the payload: its form is checked before the
    // id is looked up.
    QTest::newRow("result with an array") << "[3,\"u7\",[]]"
                                          << ""
                                          << "malformed message";
    QTest::newRow("unexpected result") << "[3,\"u8\",{}]"
                                       << ""
                                       << "unexpected response message";
    QTest::newRow("unexpected error") << "[4,\"u9\",\"GenericError\",\"\",{}]"
                                      << ""
                                      << "unexpected error message";
}

void TestCentralSystem::receivedFrames()
{
    QFETCH(QString, frame);
    QFETCH(QString, answer);
    QFETCH(QString, reason);
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    link.systemLog.clear();
    // Leaves out the frames sent while connecting.
    const int before = link.peer->stationFrames().size();
    QVERIFY(sentAndHandled(link, frame));
    const QStringList frames = link.peer->stationFrames().mid(before);
    // The closing call of sentAndHandled accounts for one frame, and an answer to the tested frame
    // makes it two.
    QCOMPARE(frames.size(), answer.isEmpty() ? 1 : 2);
    if (!answer.isEmpty())
        QCOMPARE(frames.first(), answer);
    // Equality of the whole list: one line when a reason is expected, and none at all otherwise.
    QCOMPARE(link.systemLog,
             reason.isEmpty() ? QStringList() : QStringList{"Invalid OCPP message: " + reason});
}

namespace {
// The lowest int, because 0 and negative numbers are intervals the rows themselves work with.
constexpr int NoHeartbeat = std::numeric_limits<int>::min();
}

void TestCentralSystem::bootAnswers_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("registration");
    QTest::addColumn<int>("heartbeat");   // startNewHeartbeat's interval, NoHeartbeat none
    QTest::addColumn<int>("bootTimerMs"); // 0: stopped
    // A second of the central system's intervals is 100 ms here.
    QTest::newRow("Accepted, 0") << "Accepted" << 0 << int(Backend::OnlineAccepted) << 60 << 0;
    // A negative interval is passed on unchanged, while 0 in the row above is replaced by 60.
    QTest::newRow("Accepted, -5") << "Accepted" << -5 << int(Backend::OnlineAccepted) << -5 << 0;
    // 3 s of 100 ms each make a boot timer of 300 ms.
    QTest::newRow("Pending, 3") << "Pending" << 3 << int(Backend::Pending) << NoHeartbeat << 300;
    // An interval of 0 counts as 60 here too: 60 times 100 ms is 6000 ms.
    QTest::newRow("Rejected, 0") << "Rejected" << 0 << int(Backend::Rejected) << NoHeartbeat
                                 << 6000;
}

void TestCentralSystem::bootAnswers()
{
    QFETCH(QString, status);
    QFETCH(int, interval);
    QFETCH(int, registration);
    QFETCH(int, heartbeat);
    QFETCH(int, bootTimerMs);
    LinkFixture link;
    QVERIFY(link.connect({{"status", status},
                          {"interval", interval},
                          {"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}}));
    // Early enough although the backend has started: the boot answer is read by the event loop,
    // which runs next in waitForStatus.
    QSignalSpy heartbeats(link.backend.get(), &Backend::startNewHeartbeat);
    QVERIFY(link.waitForStatus(Status(registration)));
    QCOMPARE(heartbeats.size(), heartbeat == NoHeartbeat ? 0 : 1);
    if (heartbeat != NoHeartbeat)
        QCOMPARE(heartbeats.first().at(0).toInt(), heartbeat);
    // The timer for another boot runs only while the station is not accepted.
    QCOMPARE(link.backend->isBootTimerActive(), bootTimerMs != 0);
    if (bootTimerMs != 0)
        QCOMPARE(link.backend->bootTimerInterval(), bootTimerMs);
}

// A frame of almost the largest size the link takes is logged by its first characters only,
// whichever line carries it.
void TestCentralSystem::loggedFramesAreBounded_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("line"); // the start of the line that carries it
    // 900,000 characters, far beyond what a log line may hold.
    const QString big(900 * 1000, QLatin1Char('d'));
    QTest::newRow("call") << QStringLiteral("[2,\"b1\",\"DataTransfer\",{\"vendorId\":\"x\","
                                            "\"data\":\"%1\"}]")
                                 .arg(big)
                          << "< [2,\"b1\"";
    // Takes the other path: a text payload is refused, and the frame is logged with the complaint
    // about it.
    QTest::newRow("bad payload") << QStringLiteral("[2,\"b2\",\"Reset\",\"%1\"]").arg(big)
                                 << "bad payload or action";
}

void TestCentralSystem::loggedFramesAreBounded()
{
    QFETCH(QString, frame);
    QFETCH(QString, line);
    LinkFixture link;
    QVERIFY(link.connect());
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    MessageLog log;
    QVERIFY(sentAndHandled(link, frame));
    bool carried = false;
    for (const MessageLog::Entry& entry : log.entries()) {
        // The extra 100 leave room for the text put before the frame and for the note on its
        // length after it.
        QVERIFY2(entry.text.size() <= Ocpp::SystemLog::MaxLoggedChars + 100,
                 qPrintable(QStringLiteral("%1 characters: %2")
                                .arg(entry.text.size())
                                .arg(entry.text.left(80))));
        // The right start shows that the line is the one meant, and the closing note shows that it
        // was cut.
        carried = carried || (entry.text.startsWith(line) &&
                              entry.text.endsWith(QStringLiteral("characters)")));
    }
    // Without this the test would pass if the frame were not logged at all.
    QVERIFY(carried);
}

QTEST_GUILESS_MAIN(TestCentralSystem)
#include "tst_centralsystem.moc"
