// An outlet following the charge states and alarms that the outlet daemon's stand-in plays,
// and the status notifications the central system receives for them.

#include "busnames.h"
#include "chargesession.h"
#include "configstore.h"
#include "embeddedoutlet.h"
#include "embeddedstation.h"
#include "messagelog.h"
#include "outletconnection.h"
#include "recordingbackend.h"
#include "standin.h"
#include "stationservices.h"
#include "testbus.h"

#include "comorvexslavecontrollernodemanagerinterface.h"

#include <QCoreApplication>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using Alarms::AlarmType;
using EvseManagerTypes::ChargeState;

namespace {
// Records what the outlet asks of the services beyond the outlet daemon.
class RecordingServices : public StationServices {
public:
    // One line per request with its arguments, such as "clearTxProfiles 1". Tests also check that
    // it is empty, so an unexpected request of either kind fails them.
    QStringList calls;
    void indicateOutlet(int port, int indication) override
    {
        calls << QStringLiteral("indicateOutlet %1 %2").arg(port).arg(indication);
    }
    void clearTxProfiles(int port) override
    {
        calls << QStringLiteral("clearTxProfiles %1").arg(port);
    }
    bool startMqttBroker(int) override { return true; }
    // The sessions handed to the session manager as closed.
    QList<ChargeSession> stopped;
    // Keeps a copy, so the stop reason can be compared after the outlet's own session has become
    // invalid.
    void registerSessionStop(ChargeSession& session) override { stopped << session; }
};

// "Status ErrorCode [vendorId/vendorErrorCode] ["info"]"
QString text(const Ocpp::StatusNotification& n)
{
    QStringList parts{Ocpp::statusToString(n.status), Ocpp::errorCodeToString(n.errorCode)};
    // The pair is shown as soon as either half is set, as in "Faulted OtherError
    // com.orvex/UNKNOWN_ERROR", so a half-filled vendor error would show up in a comparison too.
    if (!n.vendorErrorCode.isEmpty() || !n.vendorId.isEmpty())
        parts << n.vendorId + QLatin1Char('/') + n.vendorErrorCode;
    // The quotes set free text apart from the codes, as in: SuspendedEV NoError "EV side
    // disconnected".
    if (!n.info.isEmpty())
        parts << QLatin1Char('"') + n.info + QLatin1Char('"');
    return parts.join(QLatin1Char(' '));
}

// One step of a scenario: 's' the daemon reports a charge state, 'a' the daemon's full alarm
// list ("4,2"), '+' and '-' the station raises or clears an alarm itself, 'd' a direct state.
struct Step {
    // The value is text because 'a' carries a list, possibly an empty one. For the other
    // operations it holds a single number.
    char op;
    QString value;
};

// A platform configuration with a single outlet; %1 takes the connector kind. The doubled
// backslash is a C++ escape, so the key reads 1\connector.
const QString PlatformOneOutlet = QStringLiteral("[outlet]\nsize=1\n1\\connector=%1\n");
} // namespace

// Lets QList<Step> pass through the test table; it must stand at global scope.
Q_DECLARE_METATYPE(Step)

class TestOutletChargeState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scenarios_data();
    void scenarios();
    void withSession_data();
    void withSession();
    void transitionFlags();
    void newSessionUsesUpTheTag_data();
    void newSessionUsesUpTheTag();
    void lapsedAuthorizationDropsProfiles();
    void cableRatingFollowsStates();
    void alarmsAtStart();
    void withoutBackend();

private:
    void _build(const QByteArray& main = {}, int connector = 3);
    // Needs a station from _build(). On return the outlet has handled the steps, so the caller can
    // compare at once.
    void _play(const QList<Step>& steps);
    QStringList _notifications() const;

    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<ComOrvexSlavecontrollerNodemanagerInterface> m_daemon;
    RecordingServices m_services;
    // Hears what the outlets hear, so a test knows when they have had it.
    std::unique_ptr<OutletConnection> m_probe;
    std::unique_ptr<QSignalSpy> m_probeUpdates;
    std::unique_ptr<QSignalSpy> m_probeAlarms;
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<EmbeddedStation> m_station;
    // Destroyed before m_station by member order, which does no harm because cleanup() has already
    // taken the station down by then.
    RecordingBackend m_backend;
    EmbeddedOutlet* m_outlet = nullptr;
};

void TestOutletChargeState::initTestCase()
{
    QVERIFY(m_bus.start());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
    m_daemon = std::make_unique<ComOrvexSlavecontrollerNodemanagerInterface>(
        BusNames::SlaveController, SlaveControllerPaths::NodeManager, QDBusConnection::systemBus());
    StationServices::setInstance(&m_services);
    // Created once for the whole run. Its spies are not emptied between tests, so their users
    // count on from the current size instead of from zero.
    m_probe = std::make_unique<OutletConnection>();
    m_probeUpdates = std::make_unique<QSignalSpy>(m_probe.get(), &OutletConnection::OutletUpdate);
    m_probeAlarms =
        std::make_unique<QSignalSpy>(m_probe.get(), &OutletConnection::ActiveAlarmsChanged);
}

void TestOutletChargeState::cleanupTestCase()
{
    StationServices::setInstance(nullptr);
}

void TestOutletChargeState::init()
{
    m_services.calls.clear();
    m_services.stopped.clear();
    m_backend.clear();
}

void TestOutletChargeState::cleanup()
{
    // The outlet must be gone before the alarms are cleared below, or it would react to their
    // clearing; the configuration outlives the station that uses it.
    m_station.reset();
    m_config.reset();
    m_outlet = nullptr;
    // The stand-in keeps its alarms from one test to the next; their clearing must not reach
    // the next test's outlet.
    qsizetype announced = m_probeAlarms->size();
    for (uchar port : {uchar(1), uchar(2)}) {
        // The list is fetched whole before anything is cleared, so the loop does not run over a
        // list that shrinks.
        const QList<AlarmType> left = m_daemon->GetActiveAlarms(port).value();
        for (AlarmType alarm : left) {
            // Each clearing is announced once. After alarmsAtStart(), which leaves two alarms on
            // port 1, the total to wait for is therefore two higher.
            QVERIFY(succeeded(m_daemon->SetAlarmState(port, alarm, false)));
            ++announced;
        }
    }
    QTRY_COMPARE(m_probeAlarms->size(), announced);
    QCoreApplication::processEvents();
    // Puts back the rating that cableRatingFollowsStates() changes to 20 and expects to be 32 when
    // it starts.
    QVERIFY(succeeded(m_outletd->control().SetProperty(
        SlaveControllerPaths::NodeManager, QStringLiteral("org.vantrel.sim.Outlet"),
        QStringLiteral("CableRating1"), QDBusVariant(32))));
}

void TestOutletChargeState::_build(const QByteArray& main, int connector)
{
    m_config = std::make_unique<ConfigStore>(main, PlatformOneOutlet.arg(connector).toUtf8());
    m_station = std::make_unique<EmbeddedStation>();
    // The backend is attached only after construction, so what the outlet reports while starting
    // is not recorded and the expected lists begin with the first step.
    m_station->setBackend(&m_backend);
    m_outlet = static_cast<EmbeddedOutlet*>(m_station->outlet(1));
    QVERIFY(m_outlet);
}

void TestOutletChargeState::_play(const QList<Step>& steps)
{
    // These are the totals the probe should reach, raised by one for each signal sent. Waiting for
    // them shows that every report has arrived, without fixed pauses.
    qsizetype updates = m_probeUpdates->size();
    qsizetype alarms = m_probeAlarms->size();
    for (const Step& step : steps) {
        switch (step.op) {
        case 's':
            // Played as a real signal with the port and a JSON text as its arguments: the step 's'
            // with "6" sends {"charge_state": 6}. Consecutive reports go out without waiting in
            // between, as from a busy daemon.
            QVERIFY(succeeded(m_outletd->control().EmitSignal(
                SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
                QStringLiteral("EvseStatusChanged"),
                {QStringLiteral("1"), QStringLiteral(R"({"charge_state": %1})").arg(step.value)})));
            ++updates;
            break;
        case 'a':
            // Each signal carries the full list, so "2,6" followed by "2" means that alarm 6 is
            // over, and an empty string means no alarms.
            QVERIFY(succeeded(m_outletd->control().EmitSignal(
                SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
                QStringLiteral("ActiveAlarmsChanged"), {QStringLiteral("1"), step.value})));
            ++alarms;
            break;
        case '+':
        case '-':
        case 'd':
            // The daemon's reports come first, in order.
            QTRY_COMPARE(m_probeUpdates->size(), updates);
            QTRY_COMPARE(m_probeAlarms->size(), alarms);
            QCoreApplication::processEvents();
            if (step.op == 'd')
                m_outlet->setChargeState(ChargeState(step.value.toInt()));
            else if (step.op == '+')
                m_outlet->raiseAlarm(AlarmType(step.value.toInt()));
            else
                m_outlet->clearAlarm(AlarmType(step.value.toInt()));
            break;
        }
    }
    // Covers scenarios that end with a report from the daemon, where no direct step has done the
    // waiting.
    QTRY_COMPARE(m_probeUpdates->size(), updates);
    QTRY_COMPARE(m_probeAlarms->size(), alarms);
    // The outlet's copy of the last report was posted with the probe's.
    QCoreApplication::processEvents();
}

QStringList TestOutletChargeState::_notifications() const
{
    QStringList result;
    for (const Ocpp::StatusNotification& n : m_backend.statusNotifications)
        result << text(n);
    return result;
}

void TestOutletChargeState::scenarios_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("expected");

    // The session's close reports the state as well; the backend drops the repetition.
    QTest::newRow("plug, charge, unplug")
        << QList<Step>{{'s', "6"}, {'s', "9"}, {'s', "8"}, {'s', "1"}, {'s', "12"}, {'s', "0"}}
        << QStringList{"Preparing NoError", "Preparing NoError", "SuspendedEV NoError",
                       "Charging NoError",  "Finishing NoError", "Finishing NoError",
                       "Available NoError"};
    // Each change of state is notified, even when the status looks the same: states 2, 3 and 7
    // give SuspendedEVSE three times over.
    QTest::newRow("pauses") << QList<Step>{{'s', "1"}, {'s', "2"},  {'s', "3"},
                                           {'s', "7"}, {'s', "13"}, {'s', "14"}}
                            << QStringList{"Charging NoError",      "SuspendedEVSE NoError",
                                           "SuspendedEVSE NoError", "SuspendedEVSE NoError",
                                           "Charging NoError",      "Charging NoError"};
    // Alarm 4 leaves the error code at NoError until the state is faulty, when it becomes
    // PowerSwitchFailure. Once the alarm is gone but the fault is not, the unknown vendor error
    // takes its place.
    QTest::newRow("fault with a contactor alarm")
        << QList<Step>{{'a', "4"}, {'s', "4"}, {'a', ""}, {'s', "0"}}
        << QStringList{"Available NoError", "Faulted PowerSwitchFailure",
                       "Faulted OtherError com.orvex/UNKNOWN_ERROR", "Available NoError"};
    // A fault without an alarm is reported as unknown. Of alarms 2 and 6 together, 6 decides the
    // code; when only 2 is left, the code changes to OverCurrentFailure.
    QTest::newRow("fault, then a telling alarm")
        << QList<Step>{{'s', "4"}, {'a', "2,6"}, {'a', "2"}}
        << QStringList{"Faulted OtherError com.orvex/UNKNOWN_ERROR", "Faulted HighTemperature",
                       "Faulted OverCurrentFailure"};
    // Unlike the contactor alarm, this one shows in the error code outside a fault as well. Both
    // signals are sent back to back, so the alarm must meet the new state, not the old one.
    QTest::newRow("alarm right after a state change")
        << QList<Step>{{'s', "6"}, {'a', "10"}, {'a', ""}}
        << QStringList{"Preparing NoError", "Preparing OtherError com.orvex/NoPPDetected",
                       "Preparing NoError"};
    // The alarm still causes a notification of its own, but with NoError.
    QTest::newRow("hardware alarm outside Faulty")
        << QList<Step>{{'a', "40"}, {'s', "6"}}
        << QStringList{"Available NoError", "Preparing NoError"};
    QTest::newRow("the same state twice")
        << QList<Step>{{'s', "6"}, {'s', "6"}} << QStringList{"Preparing NoError"};
    // State 15 is silent yet does change the outlet's state, so the return to 0 counts as a change
    // and is notified.
    QTest::newRow("initializing reports nothing")
        << QList<Step>{{'s', "15"}, {'s', "0"}} << QStringList{"Available NoError"};
    // States 16 and 10 give Faulted with NoError; the unknown vendor error seen with state 4 is
    // not added here.
    QTest::newRow("disabled and errors")
        << QList<Step>{{'s', "5"}, {'s', "16"}, {'s', "10"}}
        << QStringList{"Unavailable NoError", "Faulted NoError", "Faulted NoError"};
    // Raising an alarm that is already active, or clearing one that is not, notifies nothing: five
    // steps give three notifications. The error also goes along with the next state.
    QTest::newRow("station's own alarms")
        << QList<Step>{{'+', "41"}, {'+', "41"}, {'s', "6"}, {'-', "41"}, {'-', "41"}}
        << QStringList{"Available PowerMeterFailure", "Preparing PowerMeterFailure",
                       "Preparing NoError"};
    // With no session to keep or stop there is no info text; withSession_data() has the same state
    // with a session running.
    QTest::newRow("vehicle gone without a session")
        << QList<Step>{{'s', "11"}} << QStringList{"SuspendedEV NoError"};
    QTest::newRow("unknown state reads as available")
        << QList<Step>{{'s', "6"}, {'s', "17"}}
        << QStringList{"Preparing NoError", "Available NoError"};
}

void TestOutletChargeState::scenarios()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, expected);
    _build();
    _play(steps);
    QCOMPARE(_notifications(), expected);
    for (const Ocpp::StatusNotification& n : m_backend.statusNotifications) {
        // This is the outlet's number, not the connector kind that _build() puts into the
        // configuration.
        QCOMPARE(n.connectorId, 1);
        QCOMPARE(n.timestamp.timeSpec(), Qt::UTC);
    }
    // Only the plain variant: the backend's debouncing decides what is sent.
    QVERIFY(m_backend.callsStartingWith(QStringLiteral("sendStatusNotificationForce")).isEmpty());
}

void TestOutletChargeState::withSession_data()
{
    // The connector kind and the setting matter together: only kind 3 reacts to the vehicle's side
    // being unplugged, and stopOnEvSide decides how.
    QTest::addColumn<int>("connector");
    QTest::addColumn<bool>("stopOnEvSide");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("stopReason"); // -1: the session goes on
    QTest::addColumn<QStringList>("expected");

    const int none = -1;
    const int evDisconnected = int(StopReason::EVDisconnected);
    const int other = int(StopReason::Other);
    // A close reports the state before the change of state does.
    QTest::newRow("vehicle leaves")
        << 3 << true << QList<Step>{{'s', "1"}, {'s', "0"}} << evDisconnected
        << QStringList{"Charging NoError", "Available NoError", "Available NoError"};
    // The same departure as above, but the earlier alarm 22 turns the stop reason from
    // EVDisconnected into Other. The close and the change of state both report Finishing.
    QTest::newRow("vehicle leaves after an overcurrent")
        << 3 << true << QList<Step>{{'s', "1"}, {'a', "22"}, {'s', "12"}} << other
        << QStringList{"Charging NoError", "Charging OtherError com.orvex/EVOverCurrent",
                       "Finishing OtherError com.orvex/EVOverCurrent",
                       "Finishing OtherError com.orvex/EVOverCurrent"};
    // The session ends here although the cable is still in the socket, and the close adds no
    // second notification.
    QTest::newRow("socket, vehicle side gone, stop")
        << 3 << true << QList<Step>{{'s', "1"}, {'s', "11"}} << evDisconnected
        << QStringList{"Charging NoError", "SuspendedEV NoError"};
    // With the setting off the session survives, and the info text is what tells the central
    // system about the vehicle's side.
    QTest::newRow("socket, vehicle side gone, keep running")
        << 3 << false << QList<Step>{{'s', "1"}, {'s', "11"}} << none
        << QStringList{"Charging NoError", "SuspendedEV NoError \"EV side disconnected\""};
    // With this kind of connector state 11 neither stops the session nor adds the text, even
    // though the setting is on.
    QTest::newRow("fixed cable, vehicle side gone")
        << 2 << true << QList<Step>{{'s', "1"}, {'s', "11"}} << none
        << QStringList{"Charging NoError", "SuspendedEV NoError"};
    QTest::newRow("authorized during a session is ignored")
        << 3 << true << QList<Step>{{'s', "1"}, {'s', "9"}} << none
        << QStringList{"Charging NoError"};
    // Three notifications: the state, then one each for the alarm and the close it causes. The
    // code stays NoError because the outlet is not in the faulty state.
    QTest::newRow("fuse ends the session with power loss")
        << 3 << true << QList<Step>{{'s', "1"}, {'+', "2"}} << int(StopReason::PowerLoss)
        << QStringList{"Charging NoError", "Charging NoError", "Charging NoError"};
    QTest::newRow("contactor ends the session")
        << 3 << true << QList<Step>{{'s', "1"}, {'a', "4"}} << other
        << QStringList{"Charging NoError", "Charging NoError", "Charging NoError"};
    // A contrast to the two rows before: this alarm shows in the error code while charging but
    // closes nothing.
    QTest::newRow("high temperature leaves the session alone")
        << 3 << true << QList<Step>{{'s', "1"}, {'+', "6"}} << none
        << QStringList{"Charging NoError", "Charging HighTemperature"};
}

void TestOutletChargeState::withSession()
{
    QFETCH(int, connector);
    QFETCH(bool, stopOnEvSide);
    QFETCH(QList<Step>, steps);
    QFETCH(int, stopReason);
    QFETCH(QStringList, expected);
    _build(QByteArrayLiteral("[ocpp]\nStopTransactionOnEVSideDisconnect=") +
               (stopOnEvSide ? "true" : "false") + "\n",
           connector);
    // Started directly, without authorization, so that the first charging state finds a valid
    // session and does not create one; the log check further down confirms that.
    m_outlet->session()->start(Energy(1000), Energy(0));
    QVERIFY(m_outlet->session()->isValid());
    MessageLog log;
    QSignalSpy schedule(m_outlet, &EmbeddedOutlet::scheduleStart);

    _play(steps);
    QCOMPARE(_notifications(), expected);
    const bool stopped = stopReason >= 0;
    QCOMPARE(m_services.stopped.size(), stopped ? 1 : 0);
    if (stopped) {
        QCOMPARE(int(m_services.stopped.first().stopReason()), stopReason);
        QVERIFY(!m_outlet->session()->isValid());
    }
    QVERIFY(!m_outlet->pendingStopReason());
    QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Creating session here")));
    // Only the row that ends with state 9 may log the error; every other row must stay free of it.
    const bool authorizedDuringSession = steps.last().value == u"9";
    QCOMPARE(log.contains(QtCriticalMsg,
                          QStringLiteral("Authenticated while active session, should not happen")),
             authorizedDuringSession);
    // The notified states also ask for a new current distribution, and so does a close; a stop
    // from the vehicle's side and an ignored Authorized do not.
    const qsizetype notifiedStates =
        std::count_if(steps.cbegin(), steps.cend(), [](const Step& s) { return s.op == 's'; });
    const bool quiet =
        authorizedDuringSession || (connector == 3 && stopOnEvSide && steps.last().value == u"11");
    // Worked through: "vehicle leaves" has two states and a close, 2 - 0 + 1 = 3. A stop from the
    // vehicle's side gives 2 - 1 + 1 = 2, an ignored Authorized 2 - 1 + 0 = 1.
    QCOMPARE(schedule.size(), notifiedStates - (quiet ? 1 : 0) + (stopped ? 1 : 0));
}

void TestOutletChargeState::transitionFlags()
{
    _build();
    QSignalSpy changed(m_outlet, &EmbeddedOutlet::outletStateChanged);
    QList<int> seenBefore;
    QObject context;
    // The lambda runs inside the emission, so it reads the state the outlet holds at that moment.
    // The context object, declared after the list, ends the connection before the captured list
    // goes.
    connect(m_outlet, &EmbeddedOutlet::outletStateChanged, &context,
            [&](int, ChargeState) { seenBefore << int(m_outlet->chargeState()); });

    m_outlet->setChargeState(ChargeState::EvseReady);
    m_outlet->setChargeState(ChargeState::ActiveCharging);
    // The flag describes the latest transition only: it is set on going from EvseReady straight to
    // charging and is gone with the next change. Reaching charging from EvReady, as below, does
    // not set it.
    QVERIFY(m_outlet->lastTransitionEvseReadyToCharging());
    m_outlet->setChargeState(ChargeState::EvReady);
    QVERIFY(!m_outlet->lastTransitionEvseReadyToCharging());
    m_outlet->setChargeState(ChargeState::ActiveCharging);
    QVERIFY(!m_outlet->lastTransitionEvseReadyToCharging());
    m_outlet->setChargeState(ChargeState::ActiveCharging);

    // Five calls after the spy was set up, but the last one repeats the current state and emits
    // nothing.
    QCOMPARE(changed.size(), 4);
    // The signal carries the outlet's number and the new state.
    QCOMPARE(changed.at(1).at(0).toInt(), 1);
    QVERIFY(changed.at(1).at(1).value<ChargeState>() == ChargeState::ActiveCharging);
    // Announced while the outlet still holds the old state.
    QCOMPARE(seenBefore, (QList<int>{int(ChargeState::Available), int(ChargeState::EvseReady),
                                     int(ChargeState::ActiveCharging), int(ChargeState::EvReady)}));
    QCOMPARE(m_outlet->secondsSinceCurrentChange(), 0);
}

void TestOutletChargeState::newSessionUsesUpTheTag_data()
{
    QTest::addColumn<int>("authMode");
    QTest::addColumn<int>("consumed");
    // In mode 1 the new session uses up the tag; in mode 0 it must not.
    QTest::newRow("first mode") << 1 << 1;
    QTest::newRow("other mode") << 0 << 0;
}

void TestOutletChargeState::newSessionUsesUpTheTag()
{
    QFETCH(int, authMode);
    QFETCH(int, consumed);
    // The mode goes into the main configuration, under the same [outlet] group in which the
    // platform part sets the connector.
    _build(QByteArrayLiteral("[outlet]\n1\\authmode=") + QByteArray::number(authMode) + "\n");
    QSignalSpy tag(m_outlet, &EmbeddedOutlet::tagConsumed);
    MessageLog log;
    m_outlet->setPendingTxProfile(1);
    // Authorized by this run: a vehicle charging without that opens no session.
    QVERIFY(m_outlet->remoteStart(QStringLiteral("04A1B2C3")));

    m_outlet->setChargeState(ChargeState::ActiveCharging);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Creating session here")));
    // The new session has taken over the pending profile, so the outlet no longer holds it.
    QCOMPARE(m_outlet->pendingTxProfile(), 0);
    // The tag is not used up at once but a little later. The wait lets the signal arrive in mode 1
    // and shows that none follows in mode 0.
    QCOMPARE(tag.size(), 0);
    QTest::qWait(400);
    QCOMPARE(tag.size(), consumed);
}

void TestOutletChargeState::lapsedAuthorizationDropsProfiles()
{
    _build();
    m_outlet->setPendingTxProfile(1);
    m_outlet->setChargeState(ChargeState::Authorized);
    m_outlet->setChargeState(ChargeState::Connected);
    // Falling back to Connected keeps the profile, as the vehicle is still there and may be
    // authorized again.
    QCOMPARE(m_outlet->pendingTxProfile(), 1);
    m_outlet->setChargeState(ChargeState::Authorized);
    QVERIFY(m_services.calls.isEmpty());

    // Going from Authorized to Available with no session in between is the lapse: the profiles are
    // cleared and the pending one is forgotten.
    m_outlet->setChargeState(ChargeState::Available);
    QCOMPARE(m_services.calls, QStringList{QStringLiteral("clearTxProfiles 1")});
    QCOMPARE(m_outlet->pendingTxProfile(), 0);
    m_outlet->setChargeState(ChargeState::Authorized);
    m_outlet->setChargeState(ChargeState::Available);
    // A second lapse with no profile pending asks for nothing more, so the count stays at one.
    QCOMPARE(m_services.calls.size(), 1);
}

void TestOutletChargeState::cableRatingFollowsStates()
{
    _build();
    QCOMPARE(m_outlet->limit(LIMIT_CABLE), 32);
    // Changes the rating at the daemon alone. The outlet takes it over with the next change of
    // state, which is why one follows before the new limit is checked.
    QVERIFY(succeeded(m_outletd->control().SetProperty(
        SlaveControllerPaths::NodeManager, QStringLiteral("org.vantrel.sim.Outlet"),
        QStringLiteral("CableRating1"), QDBusVariant(20))));
    m_outlet->setChargeState(ChargeState::Connected);
    QCOMPARE(m_outlet->limit(LIMIT_CABLE), 20);
}

void TestOutletChargeState::alarmsAtStart()
{
    // Both announcements are waited for before the outlet exists, so it cannot learn of the alarms
    // from the signals and has to ask for them while starting.
    const qsizetype announced = m_probeAlarms->size() + 2;
    QVERIFY(succeeded(m_daemon->SetAlarmState(1, AlarmType::Contactor, true)));
    QVERIFY(succeeded(m_daemon->SetAlarmState(1, AlarmType::NoPp, true)));
    QTRY_COMPARE(m_probeAlarms->size(), announced);
    MessageLog log;
    _build();
    QCOMPARE(m_outlet->alarmStatus()->alarms(),
             (QList<AlarmType>{AlarmType::Contactor, AlarmType::NoPp}));
    QVERIFY(m_outlet->hasAlarm(AlarmType::Contactor));
    QVERIFY(!m_outlet->hasAlarm(AlarmType::Fuse));
    QVERIFY(
        log.contains(QtInfoMsg, QStringLiteral("_handleAlarmStatusChanged Number of alarms: 2")));
    // The backend comes only after the station is built.
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("No Backend")));

    // With both alarms active in a fault, the NoPp alarm decides the code; the contactor alone
    // would give PowerSwitchFailure, as in scenarios_data().
    m_outlet->setChargeState(ChargeState::Faulty);
    QCOMPARE(_notifications(),
             QStringList{QStringLiteral("Faulted OtherError com.orvex/NoPPDetected")});
}

void TestOutletChargeState::withoutBackend()
{
    _build();
    // Taken away again after _build() attached it, so m_backend staying empty shows that the
    // outlet no longer reaches it.
    m_station->setBackend(nullptr);
    MessageLog log;
    // State and alarm must still be handled when there is nobody to notify; only the notification
    // is dropped, with a log entry.
    _play({{'s', "6"}, {'a', "4"}});
    QVERIFY(m_outlet->chargeState() == ChargeState::Connected);
    QVERIFY(m_outlet->hasAlarm(AlarmType::Contactor));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("No Backend")));
    QVERIFY(m_backend.statusNotifications.isEmpty());

    // An outlet outside a station has no central system either.
    QObject parent;
    // Its parent is a plain QObject, so the way from the outlet to a station leads nowhere;
    // raising an alarm must still record it.
    EmbeddedOutlet loose(&parent, new OutletConnection(), 2);
    loose.raiseAlarm(AlarmType::Fuse);
    QVERIFY(loose.hasAlarm(AlarmType::Fuse));
}

// Runs on a core application without a GUI, which still provides the event loop that the bus
// signals and the waits need.
QTEST_GUILESS_MAIN(TestOutletChargeState)
#include "tst_outletchargestate.moc"
