// The station towards the central system: Unregistered and Running, the heartbeat, the
// registration time-out, the registration indication and TriggerMessage.
#include "busnames.h"
#include "elapsedtimer.h"
#include "embeddedstation.h"
#include "manualclock.h"
#include "messagelog.h"
#include "plainstationservices.h"
#include "standin.h"
#include "stationerror.h"
#include "stationfixture.h"
#include "sysmanagercalls.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using EvseManagerTypes::ChargeState;

namespace {
// With protocol NONE the station does not wait for a registration and goes to Running by itself.
const QByteArray NoCentralSystem = QByteArrayLiteral("[General]\nprotocol=NONE\nonlinetimeout=0\n");
// With a protocol configured the station stays Unregistered until its backend reports a
// registration.
const QByteArray CentralSystem =
    QByteArrayLiteral("[General]\nprotocol=OCPP16J\nonlinetimeout=0\n");
const QString Indication = QStringLiteral("com.orvex.slavecontroller.nodemanager.Indicate(0, 4)");
// The full name keeps SoftResetSystem( out, which the bare method name would also match.
const QString ResetSystem = QStringLiteral("com.orvex.Management.ResetSystem(");

// Lets the state machine take its first steps.
void settle()
{
    // Waiting this way runs the event loop, so queued signals and short timers are handled. Before
    // a check that something did not happen, it gives that something the time to happen.
    QTest::qWait(50);
}
} // namespace

class TestStationState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void startState_data();
    void startState();
    void registrationAndConnectionLoss();
    void registrationIndication_data();
    void registrationIndication();
    void alwaysFailKeepsUnregistered();
    void replacedBackendIsLetGo();
    void heartbeatInterval_data();
    void heartbeatInterval();
    void heartbeatsWhileRunning();
    void trafficPostponesHeartbeatUntilDaily();
    void onlineTimeoutReboots();
    void onlineTimeoutWaitsForCharging();
    void triggerMessage_data();
    void triggerMessage();
    void securityEvents();
    void stationError_data();
    void stationError();
    void alarmsReportStatus();

private:
    PlainStationServices m_plainServices;
    StationStandIns m_standIns;
};

void TestStationState::initTestCase()
{
    QVERIFY(m_standIns.start());
}

// The timings are shared by the whole process, so the defaults are put back.
void TestStationState::cleanupTestCase()
{
    StationTimings::set(StationTimings());
}

void TestStationState::init()
{
    // Undoes what a test such as trafficPostponesHeartbeatUntilDaily() has set, before the next
    // one builds its station.
    StationTimings::set(shortTimings());
    QVERIFY(m_standIns.clearCalls());
}

void TestStationState::startState_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("withBackend");
    QTest::addColumn<int>("registration");
    // Expected of isRunning() and of hasBeenRegistered() alike: a station without a central system
    // counts as registered.
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("logged");

    QTest::newRow("no protocol, no backend")
        << NoCentralSystem << false << int(Backend::Offline) << true << "Offline station";
    QTest::newRow("no protocol, null backend") << NoCentralSystem << true << int(Backend::Offline)
                                               << true << "Permanently Offline Station";
    // A central system is configured: the station waits for its backend and registration.
    QTest::newRow("protocol, backend still being built")
        << CentralSystem << false << int(Backend::Offline) << false
        << "_handleBackendConnection Backend still not connected.";
    QTest::newRow("protocol, registration pending")
        << CentralSystem << true << int(Backend::Pending) << false
        << "_handleBackendConnection Backend still not connected.";
}

void TestStationState::startState()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, withBackend);
    QFETCH(int, registration);
    QFETCH(bool, running);
    QFETCH(QString, logged);

    MessageLog log;
    // The station exists before it has a backend, as in the rows where the backend is still being
    // built.
    StationUnderTest test(settings);
    RecordingBackend backend;
    // Set before the backend is handed over, so the station finds the row's status from the first
    // moment.
    backend.setRegistrationStatus(Backend::RegistrationStatus(registration));
    if (withBackend)
        test.station->setBackend(&backend);
    settle();

    QCOMPARE(test.station->isRunning(), running);
    QCOMPARE(test.station->hasBeenRegistered(), running);
    // Depending on the row the text is logged as a warning or as a debug message, so either level
    // will do.
    QVERIFY2(log.contains(QtWarningMsg, logged) || log.contains(QtDebugMsg, logged),
             qPrintable(logged));
    // A backend set later does not change the state.
    if (!withBackend) {
        // In these rows the backend has been kept from the station so far. Handing it over without
        // any registration signal must leave both kinds of station where they are.
        test.station->setBackend(&backend);
        settle();
        QCOMPARE(test.station->isRunning(), running);
    }
}

void TestStationState::registrationAndConnectionLoss()
{
    StationUnderTest test(CentralSystem, 2);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Pending);
    test.station->setBackend(&backend);
    settle();
    QVERIFY(!test.station->isRunning());

    // The status changes before the signal goes out, so that whoever reads it while handling the
    // signal sees the accepted state.
    backend.setRegistrationStatus(Backend::OnlineAccepted);
    Q_EMIT backend.backendRegistrationNotification(true);
    QTRY_VERIFY(test.station->isRunning());
    QVERIFY(test.station->hasBeenRegistered());
    // The station, then every outlet, a moment after the registration.
    QTRY_COMPARE(backend.callsStartingWith(QStringLiteral("sendStatusNotificationForce")),
                 (QStringList{QStringLiteral("sendStatusNotificationForce 0 Available NoError "),
                              QStringLiteral("sendStatusNotificationForce 1 Available NoError "),
                              QStringLiteral("sendStatusNotificationForce 2 Available NoError ")}));

    Q_EMIT backend.backendConnectionLost();
    QTRY_VERIFY(!test.station->isRunning());
    // Losing the connection ends Running, but the station remembers that it has been registered
    // once.
    QVERIFY(test.station->hasBeenRegistered());

    Q_EMIT backend.backendRegistrationNotification(true);
    QTRY_VERIFY(test.station->isRunning());
    // The station's own way to drop the connection leads to the same state without a signal from
    // the backend.
    test.station->forceConnectionLost();
    QTRY_VERIFY(!test.station->isRunning());
}

void TestStationState::registrationIndication_data()
{
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<int>("indications");
    // The first result is indicated whatever it is; afterwards only a change from failure to
    // success is indicated again. So failure, success gives 2, while a repeated result, or a
    // failure after a success, leaves it at 1.
    QTest::newRow("failure then success") << QList<bool>{false, true} << 2;
    QTest::newRow("two successes") << QList<bool>{true, true} << 1;
    QTest::newRow("two failures") << QList<bool>{false, false} << 1;
    QTest::newRow("success then failure") << QList<bool>{true, false} << 1;
}

void TestStationState::registrationIndication()
{
    QFETCH(QList<bool>, results);
    QFETCH(int, indications);
    StationUnderTest test(CentralSystem);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Pending);
    test.station->setBackend(&backend);
    settle();

    // The results follow each other without a return to the event loop, so the station has to tell
    // them apart in order.
    for (bool result : results)
        Q_EMIT backend.backendRegistrationNotification(result);
    // Needed before the waiting comparison, which would pass as soon as the count matches and miss
    // a surplus indication still on its way.
    settle();
    QTRY_COMPARE(callsContaining(standInCalls(*m_standIns.outletd), Indication).size(),
                 indications);
}

void TestStationState::alwaysFailKeepsUnregistered()
{
    MessageLog log;
    StationUnderTest test(CentralSystem);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Pending);
    test.station->setBackend(&backend);
    // From here on the station takes even a successful registration for a failure.
    test.station->debugAlwaysFail(true);
    settle();

    Q_EMIT backend.backendRegistrationNotification(true);
    settle();
    QVERIFY(!test.station->isRunning());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("_handleBackendStatusChange Registration "
                                                       "Failure. No contact with backend")));

    // The very same signal now registers the station, so the earlier failures have left nothing
    // behind that blocks it.
    test.station->debugAlwaysFail(false);
    Q_EMIT backend.backendRegistrationNotification(true);
    QTRY_VERIFY(test.station->isRunning());
}

void TestStationState::replacedBackendIsLetGo()
{
    StationUnderTest test(CentralSystem);
    RecordingBackend first;
    RecordingBackend second;
    first.setRegistrationStatus(Backend::Pending);
    second.setRegistrationStatus(Backend::Pending);
    // Handed over twice on purpose: with two connections to the same signal, the status below
    // would be sent twice.
    test.station->setBackend(&first);
    // The same backend twice acts once on each signal.
    test.station->setBackend(&first);
    settle();
    Q_EMIT first.backendRegistrationNotification(true);
    QTRY_VERIFY(test.station->isRunning());
    // Waits for the first notification; after some more time the count is checked again, because a
    // doubled one could arrive just after this has passed.
    QTRY_COMPARE(first.callsStartingWith(QStringLiteral("sendStatusNotificationForce")).size(), 1);
    settle();
    QCOMPARE(first.callsStartingWith(QStringLiteral("sendStatusNotificationForce")).size(), 1);

    // Replaced while the station is running. The second backend is still pending, yet the swap
    // alone does not end Running.
    test.station->setBackend(&second);
    QCOMPARE(test.station->backend(), static_cast<Backend*>(&second));
    // The first backend is no longer listened to, so its loss must not matter, while the same
    // signal from the second one does.
    Q_EMIT first.backendConnectionLost();
    settle();
    QVERIFY(test.station->isRunning());
    Q_EMIT second.backendConnectionLost();
    QTRY_VERIFY(!test.station->isRunning());
}

void TestStationState::heartbeatInterval_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("interval");
    // Zero or less cannot be used as an interval, and 30 seconds are taken instead.
    QTest::newRow("zero falls back") << 0 << 30;
    QTest::newRow("negative falls back") << -5 << 30;
    QTest::newRow("five minutes") << 300 << 300;
    // The milliseconds would not fit a timer; the longest wait it holds is taken.
    QTest::newRow("beyond a timer") << std::numeric_limits<int>::max() << 2147483;
}

void TestStationState::heartbeatInterval()
{
    QFETCH(int, seconds);
    QFETCH(int, interval);
    StationUnderTest test(NoCentralSystem);
    test.station->setHeartbeatInterval(seconds);
    // Read back at once: the value is corrected when it is set, so callers never see the unusable
    // number.
    QCOMPARE(test.station->heartbeatInterval(), interval);
}

void TestStationState::heartbeatsWhileRunning()
{
    StationUnderTest test(NoCentralSystem);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Offline);
    test.station->setBackend(&backend);
    // One second is the shortest interval that can be set, and keeps the wait below short.
    test.station->setHeartbeatInterval(1);
    settle();
    QVERIFY(test.station->isRunning());

    // The comparison polls, so it catches the count at 1 before the next heartbeat, a second
    // later, makes it 2.
    QTRY_COMPARE_WITH_TIMEOUT(backend.callsStartingWith(QStringLiteral("sendHeartbeat")).size(), 1,
                              5000);
    // Each heartbeat also keeps the hardware clock in step.
    QTRY_VERIFY(standInCalls(*m_standIns.sysmanager)
                    .contains(QStringLiteral("com.orvex.Time.SyncHwClock()")));
    // The backend's new interval restarts the timer.
    Q_EMIT backend.startNewHeartbeat(120);
    QCOMPARE(test.station->heartbeatInterval(), 120);
}

void TestStationState::trafficPostponesHeartbeatUntilDaily()
{
    StationTimings timings = shortTimings();
    // Longer than the heartbeat interval of one second, so there is a stretch in which only
    // traffic decides whether a heartbeat is sent.
    timings.dailyHeartbeat = std::chrono::milliseconds(2500);
    StationTimings::set(timings);
    // Made before the station, so that the station's timers are started under this clock.
    ManualClock clock;
    StationUnderTest test(NoCentralSystem);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Offline);
    test.station->setBackend(&backend);
    test.station->setHeartbeatInterval(1);
    settle();
    QVERIFY(test.station->isRunning());

    // Traffic four times a second: no heartbeat before the daily one is due.
    ElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 2300) {
        // The backend's sign of traffic. Coming every 250 ms, it restarts the one second wait long
        // before that can run out.
        Q_EMIT backend.restartHeartbeatTimer();
        clock.advance(std::chrono::milliseconds(250));
    }
    // Without the restarts, two heartbeats would have been sent by now.
    QCOMPARE(backend.callsStartingWith(QStringLiteral("sendHeartbeat")).size(), 0);

    // Once it is, traffic no longer holds it back.
    while (elapsed.elapsed() < 4200) {
        Q_EMIT backend.restartHeartbeatTimer();
        clock.advance(std::chrono::milliseconds(250));
    }
    // Exactly one: the daily wait of 2500 ms has run out once, and a second one would end only at
    // about 5000 ms, after the loop has stopped.
    QCOMPARE(backend.callsStartingWith(QStringLiteral("sendHeartbeat")).size(), 1);
}

void TestStationState::onlineTimeoutReboots()
{
    MessageLog log;
    // The setting is in minutes, which the short timings cut down; with 0, as in the other
    // settings here, no time-out is wanted.
    StationUnderTest test(QByteArrayLiteral("[General]\nprotocol=OCPP16J\nonlinetimeout=1\n"), 1);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Pending);
    test.station->setBackend(&backend);

    // Armed at start: one (shortened) minute later the station asks for a reboot.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QtWarningMsg, QStringLiteral("_handleOnlineTimeout System reboot "
                                                  "triggered due to timeout of "
                                                  "registration.")),
        5000);
    // The same call that an ordinary reboot request makes, so the outlets are stopped before the
    // system is reset.
    QVERIFY(test.outlet(1).calls.contains(QStringLiteral("temporaryDisable 2 4 1")));
    // The reset itself follows only when the reboot request has timed out in its turn, so it has
    // to be waited for.
    QTRY_VERIFY(!callsContaining(standInCalls(*m_standIns.sysmanager), ResetSystem).isEmpty());
    QVERIFY(callsContaining(standInCalls(*m_standIns.sysmanager), ResetSystem)
                .first()
                .contains(QStringLiteral("Reboot request timeout reached. Reboot now")));
}

void TestStationState::onlineTimeoutWaitsForCharging()
{
    {
        // The extra block ends this station and its log before the second part, so its messages
        // cannot disturb the check there.
        MessageLog log;
        StationUnderTest test(QByteArrayLiteral("[General]\nprotocol=OCPP16J\nonlinetimeout=1\n"),
                              2);
        // Set before the event loop runs, so the time-out is certain to find a charge in progress.
        test.outlet(2).state = ChargeState::ActiveCharging;

        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QtWarningMsg, QStringLiteral("Charge is in progress. Delaying "
                                                      "reboot by 10 seconds")),
            5000);
        // The ten seconds of the message are shortened too. Over this wait the station may ask
        // again, but as long as outlet 2 charges it must neither reboot nor disable that outlet.
        QTest::qWait(500);
        QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("System reboot triggered")));
        QVERIFY(test.outlet(2).calls.filter(QStringLiteral("temporaryDisable")).isEmpty());

        // No signal tells the station that the charge has ended; it finds out when it next looks.
        test.outlet(2).state = ChargeState::Available;
        QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("System reboot triggered")));
    }

    // A registration before the time-out stops it.
    StationUnderTest registered(
        QByteArrayLiteral("[General]\nprotocol=OCPP16J\nonlinetimeout=1\n"));
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Pending);
    registered.station->setBackend(&backend);
    settle();
    Q_EMIT backend.backendRegistrationNotification(true);
    QTRY_VERIFY(registered.station->isRunning());
    // A fresh log, begun only after the registration, so that it holds just what comes later.
    MessageLog later;
    // Has to outlast the shortened time-out, or the check for silence would prove nothing.
    QTest::qWait(600);
    QVERIFY(!later.contains(QtWarningMsg, QStringLiteral("_handleOnlineTimeout")));
}

void TestStationState::triggerMessage_data()
{
    QTest::addColumn<int>("message");
    // -1 stands for a request that names no connector, 0 is the station itself, and outlets count
    // from 1.
    QTest::addColumn<int>("connector");
    QTest::addColumn<int>("registration");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("sent");
    // One entry per outlet, in port order. An empty text or a missing entry means that this outlet
    // must not be sampled.
    QTest::addColumn<QStringList>("sampled");

    // The text ends with a space because the info field comes last and is empty here.
    const auto status = [](int connector) {
        return QStringLiteral("sendStatusNotificationForce %1 Available NoError ").arg(connector);
    };
    const int boot = int(RequestedMessage::BootNotification);
    const int meter = int(RequestedMessage::MeterValues);
    const int statusMessage = int(RequestedMessage::StatusNotification);
    const int accepted = int(Backend::OnlineAccepted);
    const int pending = int(Backend::Pending);
    const QString sample = QStringLiteral("sampleMeterValues 6");

    // A boot notification is refused once the backend has accepted the station; the next row shows
    // it accepted while the registration is pending.
    QTest::newRow("boot after registration")
        << boot << -1 << accepted << false << QStringList() << QStringList();
    QTest::newRow("boot before registration")
        << boot << -1 << pending << true << QStringList{"sendBootNotification"} << QStringList();
    QTest::newRow("diagnostics status")
        << int(RequestedMessage::DiagnosticsStatusNotification) << -1 << accepted << true
        << QStringList{"notifyDiagnosticsStatus 0"} << QStringList();
    QTest::newRow("firmware status")
        << int(RequestedMessage::FirmwareStatusNotification) << -1 << accepted << true
        << QStringList{"notifyFirmwareStatus 0"} << QStringList();
    QTest::newRow("heartbeat") << int(RequestedMessage::Heartbeat) << -1 << accepted << true
                               << QStringList{"sendHeartbeat"} << QStringList();
    // Without a connector each outlet is sampled and reported on its own, so two outlets give two
    // messages.
    QTest::newRow("meter values of every outlet")
        << meter << -1 << accepted << true << QStringList{"sendMeterValues", "sendMeterValues"}
        << QStringList{sample, sample};
    // The empty first entry says that outlet 1 is left alone.
    QTest::newRow("meter values of outlet 2")
        << meter << 2 << accepted << true << QStringList{"sendMeterValues"}
        << QStringList{QString(), sample};
    // The station has no meter values of its own to report, so connector 0 is refused here,
    // although it is valid for a status below.
    QTest::newRow("meter values of connector 0")
        << meter << 0 << accepted << false << QStringList() << QStringList();
    QTest::newRow("meter values beyond the outlets")
        << meter << 3 << accepted << false << QStringList() << QStringList();
    QTest::newRow("status of the station")
        << statusMessage << 0 << accepted << true << QStringList{status(0)} << QStringList();
    // The station comes first and the outlets follow by number; the order is part of the
    // comparison.
    QTest::newRow("status of everything")
        << statusMessage << -1 << accepted << true << QStringList{status(0), status(1), status(2)}
        << QStringList();
    QTest::newRow("status of outlet 1")
        << statusMessage << 1 << accepted << true << QStringList{status(1)} << QStringList();
    QTest::newRow("status beyond the outlets")
        << statusMessage << 3 << accepted << false << QStringList() << QStringList();
    // A number outside the messages listed above is refused and sends nothing, even with a backend
    // that has accepted the station.
    QTest::newRow("unknown message")
        << 9 << -1 << accepted << false << QStringList() << QStringList();
}

void TestStationState::triggerMessage()
{
    QFETCH(int, message);
    QFETCH(int, connector);
    QFETCH(int, registration);
    QFETCH(bool, accepted);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, sampled);

    StationUnderTest test(NoCentralSystem, 2);
    // No backend has been set yet, so every row is refused here, including those that are accepted
    // further down.
    QVERIFY(!test.station->triggerMessage(RequestedMessage(message), connector));
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::RegistrationStatus(registration));
    test.station->setBackend(&backend);
    settle();
    // After settle(), as the station may send notifications of its own when it starts running.
    backend.clear();

    QCOMPARE(test.station->triggerMessage(RequestedMessage(message), connector), accepted);
    // The answer to the trigger goes first.
    QVERIFY(backend.calls.isEmpty());
    // A fixed wait instead of a polling comparison, so that a message too many is noticed as well.
    QTest::qWait(150);
    QCOMPARE(backend.calls, sent);
    for (int port = 1; port <= 2; ++port) {
        // value() returns an empty text beyond the end of the list, so rows without samples can
        // leave the list empty.
        const QString expected = sampled.value(port - 1);
        QCOMPARE(test.outlet(port).calls.filter(QStringLiteral("sampleMeterValues")),
                 expected.isEmpty() ? QStringList() : QStringList{expected});
    }
}

void TestStationState::securityEvents()
{
    StationUnderTest test(NoCentralSystem);
    const QDateTime at = QDateTime::currentDateTimeUtc();
    // There is no backend yet to take this event; the call must simply return.
    test.station->logMessage(at, QStringLiteral("FirmwareUpdated"), QStringLiteral("v2"));
    RecordingBackend backend;
    test.station->setBackend(&backend);
    // Leaves only the second event to be compared, whatever setting the backend has sent.
    backend.clear();
    test.station->logMessage(at, QStringLiteral("FirmwareUpdated"), QStringLiteral("v2"));
    QCOMPARE(backend.calls, QStringList{QStringLiteral("sendSecurityEvent FirmwareUpdated v2")});
}

void TestStationState::stationError_data()
{
    using Alarms::AlarmType;
    // The active alarms in the order in which they were raised.
    QTest::addColumn<QList<AlarmType>>("active");
    QTest::addColumn<QString>("vendorErrorCode");

    QTest::newRow("none") << QList<AlarmType>() << QString();
    QTest::newRow("configuration")
        << QList<AlarmType>{AlarmType::KnConfiguration} << "KnErrorConfiguration";
    QTest::newRow("energy-management system offline")
        << QList<AlarmType>{AlarmType::KnEmsOffline} << "KnErrorOfflineEMS";
    QTest::newRow("home overcurrent") << QList<AlarmType>{AlarmType::KnHomeOvercurrentShutdown}
                                      << "KnHomeErrorOvercurrentShutdown";
    QTest::newRow("wrong key") << QList<AlarmType>{AlarmType::KnClientIncorrectPSK}
                               << "KnClientIncorrectPSK";
    QTest::newRow("refused") << QList<AlarmType>{AlarmType::KnClientConnectionRefused}
                             << "KnClientConnectionRefused";
    // The table's order wins, not the order of raising.
    QTest::newRow("precedence") << QList<AlarmType>{AlarmType::KnClientConnectionRefused,
                                                    AlarmType::KnEmsOffline,
                                                    AlarmType::KnConfiguration}
                                << "KnErrorConfiguration";
    // Such an alarm is active but is no station error, so the result is the same as with no alarm
    // at all.
    QTest::newRow("alarm outside the table")
        << QList<AlarmType>{AlarmType::KnClientLostConnection} << QString();
}

void TestStationState::stationError()
{
    QFETCH(QList<Alarms::AlarmType>, active);
    QFETCH(QString, vendorErrorCode);
    // Worked out from the list alone, so no station is needed here.
    const StationError error = StationError::fromAlarms(active);
    // The three fields go together: without a vendor code there is NoError and no vendor id, and
    // with one there is OtherError and the id.
    QCOMPARE(error.errorCode, vendorErrorCode.isEmpty() ? Ocpp::ChargePointErrorCode::NoError
                                                        : Ocpp::ChargePointErrorCode::OtherError);
    QCOMPARE(error.vendorId, vendorErrorCode.isEmpty() ? QString() : QStringLiteral("com.orvex"));
    QCOMPARE(error.vendorErrorCode, vendorErrorCode);
}

void TestStationState::alarmsReportStatus()
{
    using Alarms::AlarmType;
    StationUnderTest test(NoCentralSystem);
    RecordingBackend backend;
    test.station->setBackend(&backend);
    // Lets the station finish starting, so that clear() also drops what it sends by itself.
    settle();
    backend.clear();

    // This alarm changes the set but is no station error, so a notification goes out that still
    // says NoError.
    test.station->raiseAlarm(AlarmType::KnClientLostConnection);
    test.station->raiseAlarm(AlarmType::KnConfiguration, QStringLiteral("two controllers"));
    test.station->raiseAlarm(AlarmType::KnEmsOffline);
    // Already active: nothing is sent.
    test.station->raiseAlarm(AlarmType::KnEmsOffline);
    test.station->clearAlarm(AlarmType::KnConfiguration);
    // No longer active, so like the repeated raise above this sends nothing: six calls give four
    // notifications.
    test.station->clearAlarm(AlarmType::KnConfiguration);

    // The info text belongs to the alarm being raised. It is in the second notification only,
    // although the configuration alarm is still active in the third.
    QCOMPARE(backend.calls,
             (QStringList{"sendStatusNotificationForce 0 Available NoError ",
                          "sendStatusNotificationForce 0 Available OtherError two controllers",
                          "sendStatusNotificationForce 0 Available OtherError ",
                          "sendStatusNotificationForce 0 Available OtherError "}));
    // The third notification was caused by the offline alarm, but the configuration alarm was
    // still active and comes first in the table.
    QCOMPARE(backend.statusNotifications.at(2).vendorErrorCode,
             QStringLiteral("KnErrorConfiguration"));
    // With the configuration alarm cleared, the offline alarm is the one left to report.
    QCOMPARE(backend.statusNotifications.at(3).vendorErrorCode,
             QStringLiteral("KnErrorOfflineEMS"));
    QCOMPARE(backend.statusNotifications.at(3).vendorId, QStringLiteral("com.orvex"));
    // Alarms that are not station errors are kept in the list too, in the order of raising.
    QCOMPARE(test.station->alarmStatus()->alarms(),
             (QList<AlarmType>{AlarmType::KnClientLostConnection, AlarmType::KnEmsOffline}));
}

// Provides a main() with a QCoreApplication, which is enough for timers and the bus and needs no
// display.
QTEST_GUILESS_MAIN(TestStationState)
#include "tst_stationstate.moc"
