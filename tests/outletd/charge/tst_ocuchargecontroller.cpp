/*
 * Runs one charge controller against a simulated control unit and compares its state, alarms, log
 * lines, LED calls and register writes with what a test expects. The bus, simulator, platform and
 * units are built once and shared, so init() brings the unit back to idle before each test or data
 * row, and cleanup() drops the controller. Most tests then call startController(), which applies
 * settings and durations before it builds a new controller. A value set in the simulator reaches
 * the controller only through the driver's polling and a signal handled in the event loop, so
 * steps wait for both.
 */
#include "busnames.h"
#include "capturedlog.h"
#include "chargedurations.h"
#include "chargestartup.h"
#include "clocktimer.h"
#include "commontypes.h"
#include "energymeter.h"
#include "modbusmanager.h"
#include "ocuchargecontroller.h"
#include "ocudriver.h"
#include "ocusimfixture.h"
#include "platformocubased.h"
#include "shareddbustypes.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

using ChargeState = EvseManagerTypes::ChargeState;
using Alarm = Alarms::AlarmType;
using Mode = CommonTypes::CpStateMode;

namespace {

// The outlet under test. Port 2 exists beside it so that signals naming another port can be shown
// to be ignored, and port 3 lies beyond the configured outlets.
constexpr int Port = 1;
// Port 1 runs ISO 15118, so that its unit follows the station controller's CP mode.
const QStringList BaseSettings{QStringLiteral("outlet/size=2"),
                               QStringLiteral("outlet/1/charge_mode_priority=iso15118")};

// Gives the alarms as numbers in the order of the list, joined by commas, so one alarm 30 reads
// "30". No alarms give "-", which lets a step such as "alarms -" state that expectation as visible
// text.
QString alarmsText(const QList<Alarm>& alarms)
{
    QStringList numbers;
    for (Alarm alarm : alarms)
        numbers << QString::number(int(alarm));
    return numbers.isEmpty() ? QStringLiteral("-") : numbers.join(u',');
}

// An outlet meter other than the unit's, with fixed phase currents.
class FeedMeter : public EnergyMeter {
public:
    FeedMeter()
        : EnergyMeter("feed")
    {}
    QString info() const override { return {}; }
    EnergyMeterType meterType() const override { return EnergyMeterType::PlatformMeter; }
    int phaseSequence() const override { return 0; }
    QString id() const override { return {}; }
    QString serial() const override { return {}; }
    void resetSessionEnergy() override {}
    double current(int phase) const override
    {
        // Each phase has a distinct reading, so a swapped or repeated phase shows in the register
        // writes. Phase 2 has none: its NaN has to arrive at the unit as 0.
        return phase == 1 ? 16.25 : phase == 3 ? 10.0 : qQNaN();
    }
    double voltage(int) const override { return 230.0; }
    double totalEnergy() const override { return qQNaN(); }
    double totalEnergyExported() const override { return qQNaN(); }
    double power() const override { return qQNaN(); }
    double errorRate() const override { return 0.0; }
    double frequency() const override { return qQNaN(); }
    double powerFactor(int) const override { return qQNaN(); }
    double sessionEnergy() const override { return 0.0; }
    double sessionEnergyExported() const override { return 0.0; }
};

// Turns a letter into its position, so "B" gives 1 and "X" gives 6. Text that is not in the letter
// table is read as a number instead, which is how "cp 7" produces a state outside the known ones.
CpState cpFromText(const QString& text)
{
    static const QString Letters = QStringLiteral("ABCDEFX");
    const qsizetype letter = Letters.indexOf(text);
    return CpState(letter >= 0 ? int(letter) : text.toInt());
}

} // namespace

// The control-unit charge controller on the control-unit simulator, through the real platform
// and driver: sessions from plug-in to unplugging, the CP states and transitions, the unit's
// states and errors, the cable lock of a socket outlet, the contactor's engagements, the
// calibration-law grace period and the end of a penalty. Scenarios are rows of steps.
class TestOcuChargeController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void scenarios_data();
    void scenarios();
    void errorCodes_data();
    void errorCodes();
    void unitStates_data();
    void unitStates();
    void firmwareUpdateFailure();
    void keptLockWaitsForTheUnit();
    void noControlUnit();
    void currentFeedFromTheOutletsMeter();

private:
    bool step(const QString& step);
    // Each duration is a name=value text; the names understood are penalty, grace and window.
    // Durations that are not listed keep their defaults.
    void startController(const QStringList& settings, const QStringList& durations = {});
    // Looked up through the platform at each call, so it may be used only between the end of
    // initTestCase() and the point where cleanupTestCase() clears m_platform.
    ModbusOcu* ocu() const { return m_platform->ocu(Port); }
    QStringList leds();
    // The currents of the charge-control writes the unit has received, in order.
    QList<double> writtenCurrents();
    bool sendCpStateMode(quint8 port, Mode mode);

    TestBus m_bus;
    // Takes the LED manager's bus name and records the calls made to it, which leds() reads back.
    StandIn m_ledManager{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
    std::unique_ptr<OcuSimFixture> m_sim;
    // Owns the platform.
    std::unique_ptr<ChargeStartup> m_startup;
    // Borrowed from m_startup and cleared before that is destroyed.
    PlatformOcuBased* m_platform = nullptr;
    // Built by startController() or by the test itself and destroyed in cleanup(), so no
    // controller lives on into the next data row.
    std::unique_ptr<OcuChargeController> m_controller;
    // Replaced in init(), so log expectations and counts cover one test or data row, including the
    // messages written while its controller is being built.
    std::unique_ptr<CapturedLog> m_log;
};

void TestOcuChargeController::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY2(m_ledManager.start(), qPrintable(m_ledManager.errorOutput()));
    m_sim = std::make_unique<OcuSimFixture>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorOutput()));

    OcuSimFixture::shortenDriverTimings();

    // Start-up's own path to the board: factories, platform, control units.
    m_sim->useSettings(BaseSettings);
    m_startup = std::make_unique<ChargeStartup>();
    // The expected 2 agrees with outlet/size=2 in BaseSettings.
    QCOMPARE(m_startup->setupPlatform(false), 2);
    // The cast gives null if start-up chose another kind of platform. The check after it stops the
    // run there, before ocu() would use the pointer.
    m_platform = qobject_cast<PlatformOcuBased*>(PlatformDriver::global());
    QVERIFY(m_platform);
    // Polling begins only now, when the platform and its units exist. Both units must then reach
    // the application, because the tests take a running unit as their starting point.
    ModbusManager::instance()->start();
    QTRY_VERIFY_WITH_TIMEOUT(ocu()->state() == OcuState::Application &&
                                 m_platform->ocu(2)->state() == OcuState::Application,
                             10000);
}

// QtTest calls this before every test function and again before every data row. The unit and its
// driver outlive the controllers, so whatever a row changed on them has to be undone here.
void TestOcuChargeController::init()
{
    // Capturing starts before anything else, so it also covers the controller's constructor. The
    // wait below does not insist on an empty queue while the unit is away, since a row may have
    // left it offline and it is only made to answer again afterwards.
    m_log = std::make_unique<CapturedLog>();
    // What the last test left queued is carried out first.
    QTRY_VERIFY(ocu()->state() != OcuState::Application || ocu()->queuedCommands().isEmpty());
    // The unit idle, nothing plugged, contactor and errors as the vehicle leaves them.
    QVERIFY(m_sim->set(Port, "Answering", true));
    QVERIFY(m_sim->set(Port, "CpState", 0));
    QVERIFY(m_sim->set(Port, "CableRating", 0));
    QVERIFY(m_sim->set(Port, "ChargeErrorStatus", 0));
    // The contactor step turns this off to set the contactor by hand, so it has to be turned on
    // again for the next row.
    QVERIFY(m_sim->set(Port, "AutoContactor", true));
    QVERIFY(m_sim->set(Port, "ContactorL1", false));
    // The lock is released by a command through the driver, unlike the simulator values above. The
    // row with a cable kept locked, for example, ends with the lock still engaged.
    ocu()->unlock();
    // Setting the simulator is not enough: the driver has to have read the idle values too, or the
    // next controller would start from the previous row's vehicle, cable or contactor.
    QTRY_VERIFY(ocu()->state() == OcuState::Application && ocu()->cpState() == CpState::A &&
                ocu()->cableRating() == 0 && !ocu()->anyContactorClosed() &&
                !ocu()->lockFeedback());
    // A row may have asked for state E, and a request left standing would make a later short look
    // intended.
    QVERIFY(sendCpStateMode(Port, Mode::MODE_NORMAL));
    // A command leaves the queue before it is carried out; two more turns and it is done.
    QTRY_VERIFY(ocu()->queuedCommands().isEmpty());
    const quint64 turns = ocu()->pollingTurns();
    QTRY_VERIFY(ocu()->pollingTurns() >= turns + 2);
    settle();
    // Done last, so that the writes made while tidying up do not count in writtenCurrents() or in
    // the checks for single register writes.
    QVERIFY(m_sim->clearCalls());
}

// The controller goes first, so it cannot react to the changes that follow. The unit stays, and
// would otherwise carry the last offered current into the next test.
void TestOcuChargeController::cleanup()
{
    m_controller.reset();
    ocu()->setChargeCurrent(0.0f);
    settle();
    m_log.reset();
}

void TestOcuChargeController::cleanupTestCase()
{
    m_controller.reset();
    // The pointer is cleared before the platform behind it goes with m_startup. From here on ocu()
    // must not be called.
    m_platform = nullptr;
    // The reader thread is joined before the platform its units report to goes.
    ModbusManager::instance()->stopChannels();
    m_startup.reset();
    delete ModbusManager::instance();
    // The simulator goes last, after the channels have been stopped and both the platform and the
    // bus manager are gone.
    m_sim.reset();
}

void TestOcuChargeController::startController(const QStringList& settings,
                                              const QStringList& durations)
{
    // Starts from the defaults on each call, so a duration shortened for one row does not carry
    // over into the next.
    ChargeDurations shortened;
    for (const QString& duration : durations) {
        // Splits at the equals sign: "penalty=1000" gives the name "penalty" and the value 1000.
        const QString name = duration.section(u'=', 0, 0);
        const int value = duration.section(u'=', 1).toInt();
        if (name == u"penalty")
            shortened.penalty = value;
        else if (name == u"grace")
            shortened.eichrechtGrace = value;
        else if (name == u"window")
            shortened.contactorToggleWindow = value;
        else
            QFAIL(qPrintable(QStringLiteral("unknown duration ") + name));
    }
    // Durations and settings are both in place before the controller is built further down, so
    // that its construction already sees them.
    ChargeDurations::set(shortened);
    m_sim->useSettings(BaseSettings + settings);
    // The unit takes the port's new settings as the daemon's start-up would give them.
    ocu()->configure();
    // Cleared just before the controller is built, so that the recorded LED states begin with its
    // own first one. That is why the expected lists in the scenarios start with 0.
    QVERIFY(succeeded(m_ledManager.control().ClearCalls()));
    m_controller = std::make_unique<OcuChargeController>(Port);
    // The machine starts in the event loop; until then the state reads Available anyway.
    settle();
    // Compares names rather than enum values, so that a failure prints readable states.
    QTRY_COMPARE(stateName(m_controller->getChargeState()), stateName(ChargeState::Available));
}

// Takes the value out of the recorded call text and reads its low byte as quarter amperes; the
// bits above it are dropped. A call ending in "256, 64)" leaves "64" once the prefix and the
// bracket are removed, and 64 / 4.0 gives 16 A.
QList<double> TestOcuChargeController::writtenCurrents()
{
    QList<double> currents;
    static const QString Prefix = QStringLiteral("modbus.WriteSingleRegister(81, 256, ");
    for (const QString& call : m_sim->calls()) {
        if (call.startsWith(Prefix))
            currents << (call.mid(Prefix.size()).chopped(1).toInt() & 0xff) / 4.0;
    }
    return currents;
}

// Keeps the calls for outlet 1 in the order they were made, repeats included, and reduces each to
// its state argument. A "leds" step therefore checks the whole sequence since the controller was
// built, not just the last state.
QStringList TestOcuChargeController::leds()
{
    QStringList shown;
    static const QString Prefix = QStringLiteral("com.halvern.ledmanager.setOutletState(1, ");
    for (const QString& call : m_ledManager.control().Calls().value()) {
        if (call.startsWith(Prefix))
            shown << call.mid(Prefix.size()).chopped(1);
    }
    return shown;
}

bool TestOcuChargeController::sendCpStateMode(quint8 port, Mode mode)
{
    // The station controller's session manager, on a connection of its own.
    static QDBusConnection station = [this] {
        // Runs once, on the first call; the static connection is then reused by all later tests.
        // It is separate from the controller's own connection, so the signal really travels over
        // the bus.
        QDBusConnection connection =
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("stationcore"));
        connection.registerService(BusNames::StationCore);
        return connection;
    }();
    QDBusMessage signal = QDBusMessage::createSignal(StationCorePaths::SessionManager,
                                                     StationCoreInterfaces::SessionManager,
                                                     QStringLiteral("SetCpStateMode"));
    // The port is sent as uchar because that is what becomes a byte on D-Bus; a plain int would
    // change the signal's signature.
    signal << QVariant::fromValue(uchar(port)) << QVariant::fromValue(mode);
    // True means that the signal was handed over for sending, not that it was received. Callers
    // therefore wait for polling turns or settle afterwards.
    return station.isConnected() && station.send(signal);
}

// One step of a scenario; false, with a warning, when it did not come about in time.
bool TestOcuChargeController::step(const QString& step)
{
    // Only the first blank separates verb and argument, so the argument may hold blanks itself:
    // "log Charge complete" looks for "Charge complete".
    const QString verb = step.section(u' ', 0, 0);
    const QString argument = step.section(u' ', 1);
    // Any other argument counts as no, so "no" and "off" need no test of their own.
    const bool yes = argument == u"yes" || argument == u"on";
    // Generous: a step that comes about returns at once, and a loaded machine can take long
    // over a unit's restart.
    constexpr int StepTimeout = 15000;
    // Events are processed while waiting. The condition's result is kept from before the settling,
    // so a state that was reached counts even if settling moves the controller on.
    auto waitFor = [](const std::function<bool()>& condition) {
        const bool reached = QTest::qWaitFor(condition, StepTimeout);
        settle();
        return reached;
    };
    // The driver's data changes before it signals the change: two more polling turns and the
    // signal is on its way, one settle and the controller has it.
    auto waitForUnit = [this, &waitFor](const std::function<bool()>& condition) {
        if (!QTest::qWaitFor(condition, StepTimeout))
            return false;
        // Counted from the moment the new value is seen, not from the start of the step, because
        // turns completed earlier say nothing about the signal for this change.
        const quint64 turns = ocu()->pollingTurns();
        return waitFor([&] { return ocu()->pollingTurns() >= turns + 2; });
    };

    if (verb == u"cp") {
        // The value goes to the simulator, and the step then waits until the driver has polled it.
        // This shape returns in the other steps that set something on the unit.
        const CpState state = cpFromText(argument);
        return m_sim->set(Port, "CpState", int(state)) &&
               waitForUnit([&] { return ocu()->cpState() == state; });
    }
    // The driver has the new state, its signal is still to come.
    if (verb == u"cp-unsignalled") {
        // Uses the bare wait, without the extra polling turns and the settling, so that the
        // following step can run ahead of the controller's handling of the change.
        const CpState state = cpFromText(argument);
        return m_sim->set(Port, "CpState", int(state)) &&
               QTest::qWaitFor([&] { return ocu()->cpState() == state; }, StepTimeout);
    }
    // The penalty ends while the driver holds a state whose signal has not been handled yet: the
    // main thread does not look at its events until the time-out has run.
    if (verb == u"penalty-ends-unsignalled") {
        const CpState state = cpFromText(argument);
        if (!m_sim->set(Port, "CpState", int(state)))
            return false;
        QDeadlineTimer deadline(StepTimeout);
        // Sleeps instead of using a QTest wait, which would process events and deliver the very
        // signal that has to stay pending. The driver's reader thread goes on updating the state
        // meanwhile.
        while (ocu()->cpState() != state && !deadline.hasExpired())
            QThread::msleep(5);
        if (ocu()->cpState() != state)
            return false;
        // As the penalty timer would: stopped, then its time-out.
        ClockTimer* penalty = nullptr;
        // The timer has no name to look for, so it is recognised as the active one whose interval
        // equals the penalty. The row sets 45000, longer than the 15000 a step may take, so that
        // it does not run out by itself first.
        for (ClockTimer* timer : m_controller->findChildren<ClockTimer*>()) {
            if (timer->isActive() && timer->interval() == ChargeDurations::current().penalty)
                penalty = timer;
        }
        if (!penalty)
            return false;
        penalty->stop();
        // The direct connection runs the time-out inside this call, ahead of the events still
        // queued. The step returns without settling; the pending signal is handled once a later
        // step waits. The result is false if no method of that name can be invoked.
        return QMetaObject::invokeMethod(m_controller.get(), "_penaltyTimeout",
                                         Qt::DirectConnection);
    }
    if (verb == u"cable") {
        const int rating = argument.toInt();
        return m_sim->set(Port, "CableRating", rating) &&
               waitForUnit([&] { return ocu()->cableRating() == rating; });
    }
    if (verb == u"contactor") {
        // The automatic contactor is switched off so that the value set here holds. It stays off
        // for the rest of the row, until init() turns it on again.
        return m_sim->set(Port, "AutoContactor", false) && m_sim->set(Port, "ContactorL1", yes) &&
               waitForUnit([&] { return ocu()->contactorFeedback(Phase::L1) == yes; });
    }
    if (verb == u"lockfeedback") {
        return m_sim->set(Port, "LockFeedback", yes) &&
               waitForUnit([&] { return ocu()->lockFeedback() == yes; });
    }
    if (verb == u"error") {
        const auto code = OcuErrorCode(argument.toInt());
        // "error 0" clears the register directly; other codes are converted to the register's own
        // layout first. The step does not wait for the driver, so the step after it has to wait
        // for the effect, as "state Faulty" does.
        const quint16 value =
            code == OcuErrorCode::NoError ? 0 : OcuErrors::registerFromErrorCodes({code});
        return m_sim->set(Port, "ChargeErrorStatus", value);
    }
    // Returns at once as well. The change to offline or back is awaited by the state or alarm step
    // that follows.
    if (verb == u"answering")
        return m_sim->set(Port, "Answering", yes);
    if (verb == u"mode") {
        // Any argument other than E or HLC selects the normal mode. For modes without a mark to
        // wait for, the condition below holds at once and only the two polling turns are waited
        // for.
        const Mode mode = argument == u"E"     ? Mode::MODE_E
                          : argument == u"HLC" ? Mode::MODE_HLC
                                               : Mode::MODE_NORMAL;
        // State E on request is marked once the unit has been told.
        return sendCpStateMode(Port, mode) &&
               waitForUnit([&] { return mode != Mode::MODE_E || ocu()->modeEPending(); });
    }

    // Verbs that act on the controller fall through to the settling at the end and succeed. Verbs
    // that check something return their own result, and an unknown verb fails the step, so a
    // misspelt one cannot pass unnoticed. On "restart" the new controller is built before the old
    // one is destroyed.
    if (verb == u"authorize")
        m_controller->authorizeSession();
    else if (verb == u"start")
        m_controller->startSession();
    else if (verb == u"assign")
        m_controller->assignCurrent(argument.toDouble());
    else if (verb == u"resume")
        m_controller->resumeCharging();
    else if (verb == u"pause")
        m_controller->suspendCharging();
    else if (verb == u"stop")
        m_controller->stopCharging();
    else if (verb == u"unlock")
        m_controller->handleUnlockConnectorCommand();
    else if (verb == u"overcurrent")
        Q_EMIT m_controller->EvOverCurrent();
    else if (verb == u"raise")
        m_controller->setAlarmState(Alarm(argument.toInt()), true);
    else if (verb == u"note")
        m_controller->raiseAlarm(Alarm(argument.toInt()));
    else if (verb == u"restart")
        m_controller = std::make_unique<OcuChargeController>(Port);
    else if (verb == u"wait")
        QTest::qWait(argument.toInt());

    else if (verb == u"state")
        return waitFor([&] { return stateName(m_controller->getChargeState()) == argument; });
    else if (verb == u"alarms")
        return waitFor(
            [&] { return alarmsText(m_controller->alarmStatus().alarms()) == argument; });
    else if (verb == u"offered")
        return waitFor([&] { return ocu()->chargeCurrent() == argument.toFloat(); });
    else if (verb == u"status")
        return waitFor([&] { return m_controller->assignedCurrent() == argument.toUInt(); });
    // Every charge-control write the unit received so far offered at most this much.
    else if (verb == u"never-above") {
        // Looks at all writes since init() cleared the calls, not only at the latest, so a brief
        // excess is caught as well. With no write at all the check holds.
        const QList<double> written = writtenCurrents();
        return std::all_of(written.cbegin(), written.cend(),
                           [&](double amperes) { return amperes <= argument.toDouble(); });
    } else if (verb == u"locked")
        return waitFor([&] { return ocu()->lockFeedback() == yes; });
    else if (verb == u"log")
        return m_log->waitFor(argument);
    else if (verb == u"nolog")
        return m_log->matching(argument).isEmpty();
    else if (verb == u"leds")
        return waitFor([&] { return leds().join(u',') == argument; });
    else
        return false;
    // Lets the controller handle what the action has queued before the next step looks at it.
    settle();
    return true;
}

// Each row gives settings added to BaseSettings, durations to shorten, and steps carried out in
// order. State steps wait for a state to be reached, so a check that nothing happens needs a
// "wait" before it.
void TestOcuChargeController::scenarios_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("durations");
    QTest::addColumn<QStringList>("steps");

    // Rows about the cable lock add this setting; the others run without it.
    const QStringList socket{QStringLiteral("outlet/1/connector=3")};
    // The common way into a charge at 16 A, to which rows append their own steps. It accounts for
    // the first five LED states, 0,6,2,3,1.
    const QStringList charging{
        "cp B", "state Connected", "authorize", "start",          "assign 16",
        "cp C", "state EvReady",   "resume",    "state Charging", "offered 16"};

    // The LED list follows the steps: 0 when available, 6 connected, 2 once the session is on, 3
    // when the vehicle is ready, 1 charging, 3 and 1 again for pause and resume, 12 finished and 0
    // after unplugging. Going back to B after the stop adds nothing, since the state stays
    // Finished.
    QTest::newRow("plug in, charge, pause, resume, stop, unplug")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",
                       "state Connected",
                       "authorize",
                       "start",
                       "state Pause",
                       "offered 0",
                       "assign 16",
                       "offered 16",
                       "cp C",
                       "state EvReady",
                       "resume",
                       "state Charging",
                       "pause",
                       "state EvReady",
                       "offered 0",
                       "resume",
                       "state Charging",
                       "offered 16",
                       "stop",
                       "state Finished",
                       "offered 0",
                       "cp B",
                       "state Finished",
                       "cp A",
                       "state Available",
                       "leds 0,6,2,3,1,3,1,12,0"};
    // Nothing above the station's assignment reaches the unit, not even before the first one.
    QTest::newRow("offered only what is assigned")
        << QStringList{"outlet/1/fuse=32"} << QStringList{}
        << QStringList{"cp B",           "authorize",     "start",     "state Pause",
                       "cp C",           "state EvReady", "resume",    "state Charging",
                       "wait 300",       "offered 0",     "status 32", "never-above 0",
                       "assign 10",      "offered 10",    "assign 40", "offered 32",
                       "never-above 32", "pause",         "offered 0", "resume",
                       "offered 32"};
    // The status and the offer assume the same 16 A.
    QTest::newRow("no fuse setting")
        << QStringList{"outlet/1/fuse=0"} << QStringList{}
        << QStringList{"cp B",       "authorize", "start",     "state Pause", "assign 10",
                       "offered 10", "status 10", "assign 20", "offered 16",  "status 16"};
    // Going from C to B while charging keeps the session, so a return to C charges again without
    // another "resume". The LED states after the common start are 8 for EvseReady and 1 for
    // Charging.
    QTest::newRow("charge complete, then requested again")
        << QStringList{} << QStringList{}
        << charging + QStringList{"cp B", "log Charge complete", "state EvseReady",
                                  "cp C", "state Charging",      "leds 0,6,2,3,1,8,1"};
    // The session starts when the driver already reads C but the controller has not been told. It
    // has to go to EvReady, and the signal that arrives later must leave it there, which the wait
    // and the second state check cover.
    QTest::newRow("C seen by the driver as the session starts")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",   "state Connected", "authorize", "cp-unsignalled C",
                       "start",  "state EvReady",   "wait 300",  "state EvReady",
                       "resume", "state Charging"};
    // Without a session the change is logged as an error and the state stays Connected. In the
    // next two rows a session is running, and an unknown transition finishes it.
    QTest::newRow("C without a session is an unknown transition")
        << QStringList{} << QStringList{}
        << QStringList{"cp B", "state Connected", "cp C",
                       "log <3>[outlet.ocu] _handleCpStateChanged 1 Unknown transition!",
                       "state Connected"};
    QTest::newRow("X ends the session")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",           "authorize", "start",
                       "state Pause",    "cp X",      "log Unknown transition!",
                       "state Finished", "offered 0"};
    // 7 is past the last letter, X at 6, so the driver's log calls it invalid.
    QTest::newRow("an undefined CP state ends the session")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",
                       "authorize",
                       "start",
                       "state Pause",
                       "cp 7",
                       "log CP State changed from B to invalid",
                       "log Unknown transition!",
                       "state Finished"};
    // The refusal raises alarm 31. It is unplugging that clears it and makes the outlet available
    // again.
    QTest::newRow("ventilation is refused")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",
                       "state Connected",
                       "cp D",
                       "log <3>[outlet.ocu] _handleCpStateChanged 1 Ventilation was requested, "
                       "but not supported!",
                       "state Invalid",
                       "alarms 31",
                       "cp A",
                       "state Available",
                       "alarms -"};
    // Unlike the ventilation alarm, this one clears as soon as the pilot returns to B, without
    // unplugging. The LED states show 16 for the error, then 0 and 6 on the way back to Connected.
    QTest::newRow("E without a request is a short")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",
                       "state Connected",
                       "cp E",
                       "log There is a short between CP and PE (ground).",
                       "state Error",
                       "alarms 42",
                       "cp B",
                       "log CP no longer shorted",
                       "state Connected",
                       "alarms -",
                       "leds 0,6,16,0,6"};
    // The order matters: the mode step returns only once the request is marked on the unit, so the
    // E that follows is expected. The LED list stays at 0,6, which shows that no error was
    // displayed even briefly.
    QTest::newRow("E on request is no short")
        << QStringList{} << QStringList{} << QStringList{"cp B",
                                                         "state Connected",
                                                         "mode E",
                                                         "cp E",
                                                         "wait 200",
                                                         "state Connected",
                                                         "alarms -",
                                                         "nolog short between CP",
                                                         "mode NORMAL",
                                                         "cp B",
                                                         "state Connected",
                                                         "leds 0,6"};
    // The return to B is enough to leave Faulty. The LED states show 4 for the fault, then 0 and 6
    // again.
    QTest::newRow("F faults until the pilot recovers")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",
                       "state Connected",
                       "cp F",
                       "state Faulty",
                       "cp B",
                       "log OCU no longer faulted, clearing errors",
                       "state Connected",
                       "leds 0,6,4,0,6"};
    // "note" raises the alarm without faulting the outlet, as the Connected state after it shows.
    // Only F brings the fault, and when the pilot recovers the remaining alarm 30 keeps the outlet
    // in it.
    QTest::newRow("F recovered with another alarm left")
        << QStringList{} << QStringList{}
        << QStringList{"note 30",
                       "cp B",
                       "state Connected",
                       "cp F",
                       "state Faulty",
                       "cp B",
                       "log OCU no longer faulted, but other errors are still active",
                       "log <3>[outlet] printActiveAlarms 30",
                       "state Faulty",
                       "alarms 30"};
    // Code 256 sets alarm 2, as in the error code table below. The row unplugs after the error has
    // gone before it expects the alarm to be cleared.
    QTest::newRow("an error of the unit faults the outlet")
        << QStringList{} << QStringList{}
        << QStringList{"cp B",         "state Connected", "error 256",
                       "state Faulty", "alarms 2",        "error 0",
                       "cp A",         "state Available", "alarms -"};
    // Nothing is plugged here, and the unit's return alone clears alarm 30.
    QTest::newRow("the unit goes offline and comes back")
        << QStringList{} << QStringList{}
        << QStringList{"answering no",  "state Faulty",
                       "alarms 30",     "log OCU port 1 is in an offline state",
                       "answering yes", "state Available",
                       "alarms -"};
    // The cable rating is set before the session because a socket outlet needs it, as the next row
    // shows. After "cp A" the vehicle is gone but the cable is still in the outlet, which is what
    // the last log line reports.
    QTest::newRow("socket outlet locks for the session")
        << socket << QStringList{}
        << QStringList{"cable 32",
                       "cp B",
                       "state Connected",
                       "authorize",
                       "start",
                       "state Pause",
                       "locked yes",
                       "stop",
                       "state Finished",
                       "locked no",
                       "cp A",
                       "state Available",
                       "log enterStateAvailable 1 Cable was already connected when entering "
                       "state"};
    // The rating is still the 0 that init() set, so starting the session ends in Invalid with
    // alarm 10 and the cable is not locked.
    QTest::newRow("socket outlet without a cable rating")
        << socket << QStringList{}
        << QStringList{"cp B",
                       "state Connected",
                       "authorize",
                       "start",
                       "log <3>[outlet.ocu] enterStateSession No cable rating detected for port "
                       "1 !",
                       "state Invalid",
                       "alarms 10",
                       "locked no"};
    // With the contactor check on, stopping the session must not release the cable while the
    // contactor still reports closed. The wait gives an early unlock time to show, and opening the
    // contactor then releases the cable.
    QTest::newRow("unlock waits for the contactor to open")
        << socket + QStringList{"outlet/1/contactor_check=true"} << QStringList{}
        << QStringList{"cable 32",   "cp B",         "authorize",     "start",
                       "locked yes", "contactor on", "stop",          "state Finished",
                       "wait 300",   "locked yes",   "contactor off", "locked no"};
    // The lock engages as soon as a cable is detected, before any vehicle or session. It has to
    // survive the stop, an unlock command, unplugging the vehicle and a new controller, with waits
    // that give a wrong unlock time to show.
    QTest::newRow("cable kept locked")
        << socket + QStringList{"outlet/1/keep_cable_locked=true"} << QStringList{}
        << QStringList{"cable 32",
                       "log _handleCableConnected 1 keeping cable locked",
                       "locked yes",
                       "cp B",
                       "authorize",
                       "start",
                       "stop",
                       "state Finished",
                       "unlock",
                       "wait 300",
                       "locked yes",
                       "cp A",
                       "state Available",
                       "wait 200",
                       "locked yes",
                       "restart",
                       "log <6>[outlet.ocu] OcuChargeController 1 keeping cable locked",
                       "wait 200",
                       "locked yes"};
    // The feedback is first set on and then taken away, because it is the loss of the lock during
    // the charge that counts as the error.
    QTest::newRow("lock error while charging is tolerated")
        << QStringList{"outlet/1/allow_charging_on_lock_error=true"} << QStringList{}
        << charging + QStringList{"lockfeedback on", "lockfeedback off",
                                  "log lock error during charging, but charging is allowed",
                                  "state Charging"};

    QStringList tenEngagements;
    // Each of these steps waits until the driver has seen the new feedback, so no engagement is
    // lost between two polls. The list ends up with 20 steps, an on and an off for each
    // engagement.
    for (int engagement = 0; engagement < 10; ++engagement)
        tenEngagements << QStringLiteral("contactor on") << QStringLiteral("contactor off");
    // All ten fall into one window of the default length. Plugging in and unplugging a vehicle
    // afterwards clears alarm 29.
    QTest::newRow("ten contactor engagements disable charging")
        << QStringList{} << QStringList{}
        << tenEngagements + QStringList{"log <4>[outlet.ocu] _handleContactorFeedbackChanged "
                                        "contactor has engaged excessively on port 1 disabling "
                                        "charging!",
                                        "state Faulty",
                                        "alarms 29",
                                        "cp B",
                                        "cp A",
                                        "state Available",
                                        "alarms -"};
    QTest::newRow("ten engagements with the check off")
        << QStringList{"features/ExcessiveContactorToggleCheck=false"} << QStringList{}
        << tenEngagements + QStringList{"wait 100", "alarms -", "state Available"};
    // The first ten steps are five pairs of on and off, so five engagements.
    QStringList fiveEngagements = tenEngagements.mid(0, 10);
    // Ten engagements again, but the wait of 1600 outlasts the window of 1500, so the first five
    // no longer count when the second five come.
    QTest::newRow("engagements in two windows")
        << QStringList{} << QStringList{"window=1500"}
        << fiveEngagements + QStringList{"wait 1600"} + fiveEngagements +
               QStringList{"wait 100", "alarms -", "state Available"};

    // Nothing is plugged, so the error goes by itself once the shortened grace period of 300 has
    // passed.
    QTest::newRow("calibration-law error cleared when idle")
        << QStringList{} << QStringList{"grace=300"}
        << QStringList{"raise 43", "state Faulty",
                       "log <4>[outlet.ocu] _autoClearEichrecht 1 Auto-clearing EichrechtError "
                       "after grace period (idle)",
                       "state Available", "alarms -"};
    // The vehicle is plugged within the grace period of 500, and the wait of 800 reaches past it.
    // The error has to stay through that time and goes only with the unplugging.
    QTest::newRow("calibration-law error kept while a vehicle is plugged")
        << QStringList{} << QStringList{"grace=500"}
        << QStringList{
               "raise 43",  "state Faulty",        "cp B", "wait 800",        "state Faulty",
               "alarms 43", "nolog Auto-clearing", "cp A", "state Available", "alarms -"};
    // While the penalty runs, pilot changes are logged but do not end it, not even the C reported
    // as an unknown transition. When it ends the pilot is at C, so charging resumes at the 16 A
    // assigned earlier.
    QTest::newRow("the end of a penalty charges again")
        << QStringList{} << QStringList{"penalty=1000"}
        << charging + QStringList{"overcurrent",
                                  "state Penalty",
                                  "offered 0",
                                  "cp B",
                                  "log Charge complete",
                                  "cp C",
                                  "log Unknown transition!",
                                  "state Penalty",
                                  "state Charging",
                                  "offered 16"};
    // The penalty ends on the pilot state the controller has acted on, C: charging resumes, and
    // the B still on its way then completes the charge (not an unknown transition that ends the
    // session).
    QTest::newRow("the end of a penalty with a newer state on its way")
        << QStringList{} << QStringList{"penalty=45000"}
        << charging + QStringList{"overcurrent",
                                  "state Penalty",
                                  "penalty-ends-unsignalled B",
                                  "log Charge complete",
                                  "state EvseReady",
                                  "wait 300",
                                  "state EvseReady",
                                  "nolog Unknown transition!"};
}

// Stops at the first step that fails, since later steps build on it. The controller's log lines
// and the unit's charge-control writes then go to the error output, and the failure names the step
// with the state and alarms at that moment.
void TestOcuChargeController::scenarios()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, durations);
    QFETCH(QStringList, steps);
    startController(settings, durations);
    for (const QString& each : steps) {
        if (step(each))
            continue;
        // What the controller did, for the failure report.
        for (const QString& line : m_log->matching(QStringLiteral("[outlet")))
            std::fprintf(stderr, "%s\n", qPrintable(line));
        for (const QString& frame : m_sim->calls().filter(QStringLiteral("(81, 256,")))
            std::fprintf(stderr, "%s\n", qPrintable(frame));
        QFAIL(qPrintable(QStringLiteral("%1 (state %2, alarms %3)")
                             .arg(each, stateName(m_controller->getChargeState()),
                                  alarmsText(m_controller->alarmStatus().alarms()))));
    }
}

// Each row gives the port named in the signal, the error code, the alarms expected and whether the
// outlet faults. The rows for port 1 other than 0 and 3 carry a single bit.
void TestOcuChargeController::errorCodes_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("alarms");
    QTest::addColumn<bool>("faulted");
    QTest::newRow("none") << 1 << 0 << "-" << false;
    // Recognised by the unit but without an alarm or a fault in the controller.
    QTest::newRow("RCD error") << 1 << 4 << "-" << false;
    QTest::newRow("RCM DC") << 1 << 1 << "11" << true;
    QTest::newRow("RCM AC") << 1 << 2 << "12" << true;
    QTest::newRow("temperature 1") << 1 << 8 << "13" << true;
    QTest::newRow("temperature 2") << 1 << 16 << "14" << true;
    QTest::newRow("EV diode") << 1 << 32 << "17" << true;
    QTest::newRow("relay welded") << 1 << 64 << "40" << true;
    QTest::newRow("lock") << 1 << 128 << "7" << true;
    QTest::newRow("fuse") << 1 << 256 << "2" << true;
    QTest::newRow("contactor") << 1 << 512 << "4" << true;
    // Raises its alarm and leaves the outlet available, unlike the other rows that expect an
    // alarm.
    QTest::newRow("relay count only reported") << 1 << 1024 << "19" << false;
    QTest::newRow("energy meter") << 1 << 2048 << "18" << true;
    QTest::newRow("GPIO expander") << 1 << 4096 << "16" << true;
    QTest::newRow("self-test") << 1 << 8192 << "15" << true;
    // Shows only in the log, which errorCodes() checks separately for this code.
    QTest::newRow("lost the vehicle controller") << 1 << 16384 << "-" << false;
    QTest::newRow("RCM calibration") << 1 << 32768 << "21" << true;
    // 3 combines codes 1 and 2, which raise alarms 11 and 12 on their own. The combined value
    // matches neither and must raise nothing.
    QTest::newRow("two bits at once") << 1 << 3 << "-" << false;
    // The same code faults the outlet when it names port 1, so only the port number makes the
    // difference here.
    QTest::newRow("another port's") << 2 << 256 << "-" << false;
}

void TestOcuChargeController::errorCodes()
{
    QFETCH(int, port);
    QFETCH(int, code);
    QFETCH(QString, alarms);
    QFETCH(bool, faulted);
    startController({});
    // Emits the driver's signal directly, past the simulator, so that codes and port numbers can
    // be combined freely.
    Q_EMIT ocu()->gotError(port, OcuErrorCode(code));
    settle();
    QCOMPARE(alarmsText(m_controller->alarmStatus().alarms()), alarms);
    QCOMPARE(stateName(m_controller->getChargeState()),
             stateName(faulted ? ChargeState::Faulty : ChargeState::Available));
    if (code == 16384) {
        QCOMPARE(m_log->count(QStringLiteral("<3>[outlet.ocu] _handleOcuError OCU port 1 indicated "
                                             "that it lost connection with the ZEV!")),
                 1);
    }
}

// Each row is a list of unit states given in turn, with the log line, charge state and alarms
// expected after the last one. Most rows begin with 4, offline, so that the next state has a fault
// to clear and Available proves that it did.
void TestOcuChargeController::unitStates_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("line");
    QTest::addColumn<ChargeState>("chargeState");
    QTest::addColumn<QString>("alarms");
    QTest::newRow("offline")
        << QList<int>{4}
        << "<3>[outlet.ocu] _handleOcuStateChange OCU port 1 is in an offline state"
        << ChargeState::Faulty << "30";
    QTest::newRow("back in the application")
        << QList<int>{4, 0}
        << "<6>[outlet.ocu] _handleOcuStateChange OCU port 1 entered application"
        << ChargeState::Available << "-";
    // Updating takes the outlet out of service without an alarm, hence Disabled rather than
    // Faulty.
    QTest::newRow("updating") << QList<int>{1}
                              << "<6>[outlet.ocu] _handleOcuStateChange OCU port 1 is updating"
                              << ChargeState::Disabled << "-";
    QTest::newRow("updated") << QList<int>{1, 2}
                             << "<6>[outlet.ocu] _handleOcuStateChange OCU port 1 is updated"
                             << ChargeState::Available << "-";
    QTest::newRow("boot loader")
        << QList<int>{4, 3} << "<6>[outlet.ocu] _handleOcuStateChange OCU port 1 entered bootloader"
        << ChargeState::Available << "-";
    QTest::newRow("unknown")
        << QList<int>{4, 5}
        << "<6>[outlet.ocu] _handleOcuStateChange OCU port 1 is in an unknown state"
        << ChargeState::Available << "-";
    QTest::newRow("restarting") << QList<int>{4, 6}
                                << "<6>[outlet.ocu] _handleOcuStateChange OCU port 1 is restarting"
                                << ChargeState::Available << "-";
    // 9 has no log line of its own, so the row checks none, but it still ends the offline fault.
    QTest::newRow("outside the table")
        << QList<int>{4, 9} << QString() << ChargeState::Available << "-";
}

void TestOcuChargeController::unitStates()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, line);
    QFETCH(ChargeState, chargeState);
    QFETCH(QString, alarms);
    startController({});
    for (int state : states) {
        // Only the signal is given; the simulated unit keeps running in the application
        // throughout. Settling after each one makes the controller act on the states one by one.
        Q_EMIT ocu()->stateChanged(Port, OcuState(state));
        settle();
    }
    // Exactly one line is expected, so a message written twice fails as well.
    if (!line.isEmpty())
        QCOMPARE(m_log->count(line), 1);
    QCOMPARE(stateName(m_controller->getChargeState()), stateName(chargeState));
    QCOMPARE(alarmsText(m_controller->alarmStatus().alarms()), alarms);
}

void TestOcuChargeController::firmwareUpdateFailure()
{
    startController({});
    // Reported twice on purpose: the second report must not log the disabling again, which the
    // count of 1 checks.
    Q_EMIT ocu()->firmwareUpdateFailed(Port);
    Q_EMIT ocu()->firmwareUpdateFailed(Port);
    settle();
    QCOMPARE(m_log->count(
                 QStringLiteral("<4>[outlet.ocu] _handleFirmwareUpdateFailed disabling port 1")),
             1);
    QCOMPARE(alarmsText(m_controller->alarmStatus().alarms()), QStringLiteral("20"));
    QCOMPARE(stateName(m_controller->getChargeState()), stateName(ChargeState::Faulty));
}

// A controller built while its unit is away must not unlock a cable it is to keep locked: it
// decides once the unit tells what is plugged.
void TestOcuChargeController::keptLockWaitsForTheUnit()
{
    // The unit falls silent and is seen as offline before the cable is set, so the driver cannot
    // have read the rating when the controller is built.
    QVERIFY(m_sim->set(Port, "Answering", false));
    QTRY_VERIFY_WITH_TIMEOUT(ocu()->state() == OcuState::Offline, 15000);
    QVERIFY(m_sim->set(Port, "CableRating", 32));
    // This test builds its controller itself instead of using startController(), which ends by
    // waiting for Available. It therefore has to put the default durations back on its own.
    ChargeDurations::set(ChargeDurations());
    m_sim->useSettings(BaseSettings +
                       QStringList{"outlet/1/connector=3", "outlet/1/keep_cable_locked=true"});
    ocu()->configure();
    m_controller = std::make_unique<OcuChargeController>(Port);
    settle();
    // An unlock could also wait in the queue until the unit returns, so the queue is checked here
    // and the writes at the end.
    QVERIFY(!ocu()->queuedCommands().contains(OcuCommand::Unlock));
    QVERIFY(m_sim->clearCalls());

    QVERIFY(m_sim->set(Port, "Answering", true));
    QTRY_VERIFY_WITH_TIMEOUT(ocu()->state() == OcuState::Application, 15000);
    QVERIFY(m_log->waitFor(QStringLiteral("<6>[outlet.ocu] OcuChargeController 1 keeping cable "
                                          "locked")));
    // Every queued command has to have left the queue before the lock and the recorded writes can
    // tell whether an unlock was among them.
    QTRY_VERIFY(ocu()->queuedCommands().isEmpty());
    QVERIFY(ocu()->lockFeedback());
    // General command 32 unlocks.
    QVERIFY(m_sim->calls().filter(QStringLiteral("WriteSingleRegister(81, 7, 32)")).isEmpty());
}

// Without its unit the controller still runs, but sees no cable and delivers nothing.
void TestOcuChargeController::noControlUnit()
{
    m_sim->useSettings(BaseSettings);
    // Port 3 is beyond the two configured outlets, so the platform has no unit for it. The
    // controller is a local one, and m_controller stays empty in this test.
    OcuChargeController controller(3);
    QVERIFY(!controller.ocu());
    QVERIFY(m_log->count(QStringLiteral("<3>[outlet.ocu] OcuChargeController could not init "
                                        "ModbusOcu object for port 3 !")) == 1);
    QCOMPARE(controller.cableRating(), quint16(0));
    QVERIFY(!controller.isEvConnected());
    // Both commands need the unit to have an effect. Here they only have to pass without one, and
    // the state afterwards is still Disabled.
    controller.handleUnlockConnectorCommand();
    controller.resumeCharging();
    settle();
    // A port without settings of its own is not listed as operative.
    QCOMPARE(stateName(controller.getChargeState()), stateName(ChargeState::Disabled));
}

// An outlet measured by a meter of its own feeds that meter's currents to its unit every turn.
void TestOcuChargeController::currentFeedFromTheOutletsMeter()
{
    FeedMeter meter;
    // Offers the fixed meter for the port under test only; any other port gets none.
    EnergyMeter::setPlatformMeterSource(
        [&meter](int port) { return port == Port ? &meter : nullptr; });
    startController({QStringLiteral("outlet/1/energymeter=0")});
    QCOMPARE(m_controller->energyMeter(), &meter);
    // The currents are expected in thousandths of an ampere, one register per phase: 16.25 A
    // becomes 16250, the missing reading of phase 2 becomes 0, and 10.0 A becomes 10000.
    const QStringList expected{QStringLiteral("modbus.WriteSingleRegister(81, 512, 16250)"),
                               QStringLiteral("modbus.WriteSingleRegister(81, 513, 0)"),
                               QStringLiteral("modbus.WriteSingleRegister(81, 514, 10000)")};
    // The last of the three registers has to be written at least twice, which shows that the feed
    // repeats and that a full set of three has been recorded.
    QTRY_VERIFY(m_sim->calls().filter(QStringLiteral("(81, 514, 10000)")).size() >= 2);
    // The shortened prefix matches registers 512 to 514 alike. Comparing the joined lines requires
    // the three writes to follow each other in this order.
    const QStringList feed = m_sim->calls().filter(QStringLiteral("WriteSingleRegister(81, 51"));
    QVERIFY2(feed.join(u'\n').contains(expected.join(u'\n')), qPrintable(feed.join(u'\n')));
    // The controller uses the local meter, so it has to go before the meter does at the end of
    // this function.
    m_controller.reset();
    // Puts the platform's own meters back as the source, because the function set above refers to
    // a local variable and must not outlive this test.
    EnergyMeter::setPlatformMeterSource([](int port) {
        return PlatformDriver::global() ? PlatformDriver::global()->energyMeter(port) : nullptr;
    });
    // The earlier feed is forgotten, so the zero awaited next can only have been written after the
    // controller was gone.
    QVERIFY(m_sim->clearCalls());
    // The controller took its meter away with it: the unit is fed nothing again.
    QTRY_VERIFY(m_sim->calls().filter(QStringLiteral("(81, 512, 0)")).size() >= 1);
}

// Runs the tests with an event loop but without a GUI. The include after it is needed because the
// test class with its Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestOcuChargeController)
#include "tst_ocuchargecontroller.moc"
