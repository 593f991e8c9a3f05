// The station as a whole: its availability entry, reboot and soft reset through the system
// manager, the preparation for a firmware reboot, an invalid clock at start, the delayed start
// of charging, the shared RFID reader and the outlets' session update.
#include "busnames.h"
#include "childguard.h"
#include "daemonstationservices.h"
#include "embeddedoutlet.h"
#include "embeddedstation.h"
#include "messagelog.h"
#include "plainstationservices.h"
#include "schedulemanager.h"
#include "simplepowercontroller.h"
#include "standin.h"
#include "stationfixture.h"
#include "systemclock.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using EvseManagerTypes::ChargeState;

namespace {
// The text ends with a newline while still inside [General], so a test can append further
// key=value lines and they land in the same section.
const QByteArray Settings = QByteArrayLiteral("[General]\nprotocol=NONE\nonlinetimeout=0\n");
// The open parenthesis ends the method name but nothing fixes its start, so this matches both
// ResetSystem( and SoftResetSystem(.
const QString ResetCalls = QStringLiteral("ResetSystem(");
// The mere presence of this environment variable makes main() run the restart guard child instead
// of the tests; its value is not read.
const char RestartGuardChild[] = "VT_TEST_RESTART_GUARD_CHILD";

// A clock that a test sets.
class SetClock : public SystemClock {
public:
    // Public and mutable, so that a test can move the time while a station is already running on
    // this clock.
    QDateTime now = QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC);
    QDateTime currentUtc() const override { return now; }
};

// Power controllers that record the ChargePointMax currents and reschedules; the schedule
// manager's limits are a test's.
class RecordingPowerController : public SimplePowerController {
public:
    using SimplePowerController::SimplePowerController;
    // The limits in the order they were set, repeats included.
    QList<int> maxProfiles;
    int reschedules = 0;
    // Recorded first and then passed on, so the real controller still works with the value.
    void setCurrentMaxProfile(int amps) override
    {
        maxProfiles << amps;
        SimplePowerController::setCurrentMaxProfile(amps);
    }
    // Only counted: the base class is not called, so a reschedule asked for here does nothing
    // further.
    void scheduleNow() override { ++reschedules; }
};

// Must be installed with StationServices::setInstance() before the station is built, and must
// outlive its use as the installed instance. The tests therefore declare it ahead of the station.
class ScheduleServices : public DaemonStationServices {
public:
    // Not owned. It is null until createPowerController() has run, and it points into the object
    // whose ownership went to the caller, so it may be used only while that object lives.
    RecordingPowerController* controller = nullptr;
    std::unique_ptr<PowerControl>
    createPowerController(KirnetType, int fuse, const QList<Outlet*>& outlets, QObject*) override
    {
        auto created = std::make_unique<RecordingPowerController>(fuse, outlets);
        controller = created.get();
        return created;
    }
    // True gives made-up limits that differ per connector; false hands the question to the
    // daemon's own services, for tests that put real schedules in.
    bool fixedLimits = true;
    int scheduleLimit(int connector) override
    {
        if (!fixedLimits)
            return DaemonStationServices::scheduleLimit(connector);
        // The station itself (connector 0) gets 20, outlet 1 gets 11 and outlet 2 gets 12, so a
        // limit sent to the wrong place shows up as a wrong number.
        return connector == 0 ? 20 : 10 + connector;
    }
};

// Reads the setting back from the configuration rather than from the station, so the tests see
// what was stored.
QStringList storedAvailability()
{
    return ConfigurationManager::instance()->value(Setting::Availability).toStringList();
}

// A null array leaves the key out altogether, which is how the default is tested. An empty but
// non-null one would write the key with no value.
QByteArray availabilitySettings(const QByteArray& availability)
{
    return Settings +
           (availability.isNull() ? QByteArray() : "availability=" + availability + "\n");
}
} // namespace

class TestStationAvailability : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void availabilityEntry_data();
    void availabilityEntry();
    void caseOfTheEntry();
    void enable();
    void rebootRequests();
    void softReset();
    void softResetWithoutRestartEndsTheDaemon();
    void prepareForReboot();
    void invalidTimeAtStart();
    void delayedStart_data();
    void delayedStart();
    void sharedRfidReader();
    void outletsSessionUpdate();
    void stationProfileReachesControllerAndOutlets();

private:
    // Tests that install a local ScheduleServices call reinstall() on this one before they return,
    // as the local object ends with the test.
    PlainStationServices m_plainServices;
    QStringList _management();

    StationStandIns m_standIns;
    // Stands for the root directory through VT_ROOT; the directory goes away with this object.
    QTemporaryDir m_root;
};

void TestStationAvailability::initTestCase()
{
    QVERIFY(m_standIns.start());
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    // The directory has to exist before delayedStart() writes its start reason file there.
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("tmp")));
}

// The timings are shared by the whole process, so the defaults are put back at the end.
void TestStationAvailability::cleanupTestCase()
{
    StationTimings::set(StationTimings());
}

void TestStationAvailability::init()
{
    // Set before every test function and data row, which also undoes a change made by an earlier
    // one, such as the outlet update time in outletsSessionUpdate().
    StationTimings::set(shortTimings());
    QVERIFY(m_standIns.clearCalls());
}

void TestStationAvailability::cleanup()
{
    // Done here and not only in the test, because a failed check leaves a test function early,
    // with its own clock still installed.
    SystemClock::install(nullptr);
    // Keeps the start reason of one data row from reaching the next; removing a file that is not
    // there does no harm.
    QFile::remove(m_root.filePath(QStringLiteral("tmp/vt-start-reason")));
}

QStringList TestStationAvailability::_management()
{
    return callsContaining(standInCalls(*m_standIns.sysmanager), ResetCalls);
}

void TestStationAvailability::availabilityEntry_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("operativeBefore");
    // The list expected after setInoperative(). The list after setOperative() is derived from it
    // in the test, so it needs no column.
    QTest::addColumn<QStringList>("inoperative");

    // With no stored entry the default applies, and making the station inoperative stores that
    // default in full with only the station's part changed.
    QTest::newRow("default") << QByteArray() << true
                             << QStringList{"0.Inoperative", "1.Operative", "2.Operative"};
    QTest::newRow("stored list") << QByteArrayLiteral("0.Operative, 1.Inoperative, 2.Operative")
                                 << true
                                 << QStringList{"0.Inoperative", "1.Inoperative", "2.Operative"};
    // The station's entry is found by its number and not by its place: it stays second, and outlet
    // 1 stays ahead of it.
    QTest::newRow("station entry not first")
        << QByteArrayLiteral("1.Operative, 0.Inoperative") << false
        << QStringList{"1.Operative", "0.Inoperative"};
    // Nothing of an outlet's is lost when the station's entry is missing.
    QTest::newRow("no station entry") << QByteArrayLiteral("1.Inoperative") << false
                                      << QStringList{"0.Inoperative", "1.Inoperative"};
    // Stored as one text, as the default is.
    QTest::newRow("one text") << QByteArrayLiteral("\"0.Operative, 1.Inoperative\"") << true
                              << QStringList{"0.Inoperative", "1.Inoperative"};
}

void TestStationAvailability::availabilityEntry()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, operativeBefore);
    QFETCH(QStringList, inoperative);

    StationUnderTest test(availabilitySettings(stored));
    RecordingBackend backend;
    test.station->setBackend(&backend);
    // Drops whatever setting the backend has sent, so that the comparison below sees only the
    // change of availability.
    backend.clear();
    QCOMPARE(test.station->isOperative(), operativeBefore);

    test.station->setInoperative();
    QCOMPARE(storedAvailability(), inoperative);
    QVERIFY(!test.station->isOperative());
    // The plain notification, which waits out the minimum status duration, always NoError.
    QCOMPARE(backend.calls,
             QStringList{QStringLiteral("sendStatusNotification 0 Unavailable NoError ")});

    backend.clear();
    test.station->setOperative();
    QVERIFY(test.station->isOperative());
    // Only the station's entry may differ. From "0.Inoperative, 1.Inoperative" this makes
    // "0.Operative, 1.Inoperative", so an outlet switched back on by mistake fails the test.
    QStringList operative = inoperative;
    operative.replaceInStrings(QStringLiteral("0.Inoperative"), QStringLiteral("0.Operative"));
    QCOMPARE(storedAvailability(), operative);
    QCOMPARE(backend.calls,
             QStringList{QStringLiteral("sendStatusNotification 0 Available NoError ")});
}

void TestStationAvailability::caseOfTheEntry()
{
    // Being operative is exact; the reported status is not particular about letter case.
    StationUnderTest test(availabilitySettings(QByteArrayLiteral("0.operative, 1.Operative")));
    RecordingBackend backend;
    test.station->setBackend(&backend);
    backend.clear();
    // The stored "0.operative" does not equal "0.Operative", so the station counts as inoperative
    // although the status sent below says Available.
    QVERIFY(!test.station->isOperative());
    QVERIFY(test.station->triggerMessage(RequestedMessage::StatusNotification, 0));
    // The trigger is only accepted at first and the message follows from the event loop, hence the
    // waiting comparison.
    QTRY_COMPARE(backend.calls,
                 QStringList{QStringLiteral("sendStatusNotificationForce 0 Available NoError ")});
}

void TestStationAvailability::enable()
{
    // The station is inoperative and outlet 2 has no entry at all; both outlets must still be told
    // to enable.
    StationUnderTest test(availabilitySettings(QByteArrayLiteral("0.Inoperative, 1.Operative")), 2);
    test.station->enable();
    QVERIFY(test.station->isOperative());
    QCOMPARE(test.outlet(1).calls, QStringList{QStringLiteral("enable")});
    QCOMPARE(test.outlet(2).calls, QStringList{QStringLiteral("enable")});
}

void TestStationAvailability::rebootRequests()
{
    // Declared before the station, so that it is already listening when the station is built.
    MessageLog log;
    StationUnderTest test(Settings, 2);
    RecordingBackend backend;
    test.station->setBackend(&backend);
    backend.clear();

    // Three requests without returning to the event loop, so no time-out can come in between.
    for (int request = 1; request <= 3; ++request)
        QVERIFY(test.station->reboot());
    // Every outlet stops at once; the system is reset only when the request times out.
    QCOMPARE(test.outlet(1).calls, QStringList(3, QStringLiteral("temporaryDisable 2 4 1")));
    QCOMPARE(test.outlet(2).calls, QStringList(3, QStringLiteral("temporaryDisable 2 4 1")));
    QCOMPARE(backend.calls, QStringList(3, QStringLiteral("sendStatusNotification 0 Unavailable "
                                                          "NoError ")));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Reboot will commence: ")));
    // This holds only as long as the event loop has not run. The next line lets it run until the
    // request times out.
    QVERIFY(_management().isEmpty());
    QTRY_VERIFY(!_management().isEmpty());
    const QString timedOut =
        QStringLiteral("com.orvex.Management.ResetSystem(\"vantrel (EmbeddedStation): Reboot "
                       "request timeout reached. Reboot now\")");
    // On a list, startsWith() compares the whole first element, so the first reset recorded has to
    // be the one from the time-out.
    QVERIFY(_management().startsWith(timedOut));
    // The message speaks of three requests, but it takes a fourth to cause it; the third must
    // still wait like the first two.
    QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Three reboot requests received")));

    // The fourth request resets at once.
    QVERIFY(succeeded(m_standIns.sysmanager->control().ClearCalls()));
    QVERIFY(test.station->reboot());
    QVERIFY(log.contains(QtWarningMsg,
                         QStringLiteral("Three reboot requests received. Immediate reboot")));
    QTRY_VERIFY(_management().contains(
        QStringLiteral("com.orvex.Management.ResetSystem(\"vantrel (EmbeddedStation): Three reboot "
                       "requests received. Immediate reboot\")")));
    // Every request keeps asking.
    QTRY_VERIFY(_management().count(timedOut) >= 4);
}

void TestStationAvailability::softReset()
{
    StationUnderTest test(Settings, 1);
    QVERIFY(test.station->softReset());
    // The outlets are disabled within the call itself, with other arguments than for a reboot; the
    // system manager hears of it only after the time-out.
    QCOMPARE(test.outlet(1).calls, QStringList{QStringLiteral("temporaryDisable 8 8 1")});
    QVERIFY(_management().isEmpty());
    // The comparison is with the complete list, so a hard reset arriving beside the soft one would
    // fail it.
    QTRY_COMPARE(_management(),
                 QStringList{QStringLiteral("com.orvex.Management.SoftResetSystem(\"vantrel "
                                            "(EmbeddedStation): Reset request timed out\")")});
}

void TestStationAvailability::softResetWithoutRestartEndsTheDaemon()
{
    // The daemon ends itself: watched from a copy of this program.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is passed on unchanged, since the child needs it to run at all.
    environment.insert(QString::fromLatin1(RestartGuardChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    ChildGuard::guard(child);
    // No arguments are needed: main() looks at the environment before anything else.
    child.start(QCoreApplication::applicationFilePath(), {});
    // The child gives up by itself after 10 seconds, so this limit is reached only if it hangs.
    QVERIFY(child.waitForFinished(20000));
    // The guard ends the process abnormally. The child's own exit codes, 2 for no bus and 3 for a
    // guard that never acted, are normal exits and fail here.
    QVERIFY(child.exitStatus() == QProcess::CrashExit);
    const QString output = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(output.contains(QStringLiteral("Restart timed out.")), qPrintable(output));
    // The child writes this line just before it asks for the reset, so finding it rules out a
    // crash during setup.
    QVERIFY2(output.contains(QStringLiteral("soft reset requested")), qPrintable(output));
}

void TestStationAvailability::prepareForReboot()
{
    StationUnderTest test(Settings, 2);
    // Outlet 2 is charging and must not be interrupted: it gets the alarm like outlet 1, but no
    // disable call.
    test.outlet(2).state = ChargeState::ActiveCharging;
    test.station->prepareForReboot();
    QCOMPARE(test.outlet(1).calls, QStringList{QStringLiteral("temporaryDisable 4 2 0")});
    QVERIFY(test.outlet(2).calls.isEmpty());
    for (int port = 1; port <= 2; ++port)
        QCOMPARE(test.outlet(port).alarms,
                 QList<Alarms::AlarmType>{Alarms::AlarmType::FwUpdateRebootAwaitingEvDisconnect});
}

void TestStationAvailability::invalidTimeAtStart()
{
    // Declared before the station, which goes on asking this clock until it is destroyed.
    SetClock clock;
    SystemClock::install(&clock);
    MessageLog log;
    StationUnderTest test(Settings + "UnavailableOnInvalidTime=true\n", 2);
    // The outlets are disabled from the event loop after the start and not in the constructor's
    // caller, so this waits. Outlet 2 is then checked without waiting, as both are handled in the
    // same pass.
    QTRY_COMPARE(test.outlet(1).calls, QStringList{QStringLiteral("temporaryDisable 11 1 1")});
    QCOMPARE(test.outlet(2).calls, QStringList{QStringLiteral("temporaryDisable 11 1 1")});
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Invalid time, disable outlets")));

    // Gives the station time to look at the clock again, so that an early enable would be seen.
    QTest::qWait(300);
    QVERIFY(!test.outlet(1).calls.contains(QStringLiteral("temporaryEnable 1")));
    // Nothing is called on the station here; it has to notice the valid time by itself.
    clock.now = QDateTime::currentDateTimeUtc();
    QTRY_VERIFY(test.outlet(1).calls.contains(QStringLiteral("temporaryEnable 1")));
    QVERIFY(test.outlet(2).calls.contains(QStringLiteral("temporaryEnable 1")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Valid time, enable outlets")));

    // A valid clock at start disables nothing; a time-changed notice finds no monitor.
    SystemClock::install(nullptr);
    StationUnderTest valid(Settings + "UnavailableOnInvalidTime=true\n", 1);
    QTest::qWait(50);
    valid.station->handleTimeChanged();
    // The word "temporary" covers both temporaryDisable and temporaryEnable, so neither may have
    // happened.
    QVERIFY(valid.outlet(1).calls.filter(QStringLiteral("temporary")).isEmpty());

    // Without the setting an invalid clock changes nothing either.
    SystemClock::install(&clock);
    // The time is put back before the next station is built, because the state of the clock at its
    // start is what counts.
    clock.now = QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC);
    StationUnderTest ignored(Settings, 1);
    QTest::qWait(50);
    QVERIFY(ignored.outlet(1).calls.filter(QStringLiteral("temporary")).isEmpty());
}

void TestStationAvailability::delayedStart_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<QByteArray>("startReason");
    QTest::addColumn<bool>("removed");
    // The longest wait for charging to be enabled, with some room above the largest random delay.
    QTest::addColumn<int>("withinMs");

    // One second is a millisecond here, so the random delay stays below range ms.
    QTest::newRow("no delay, file left alone") << 0 << QByteArray("webreset\n") << false << 150;
    // A delay drawn from this range could last up to ten minutes even in shortened time. Finishing
    // within 150 ms therefore shows that the delay was skipped, and that "webreset" counts on the
    // second line too.
    QTest::newRow("reset from the web") << 600000 << QByteArray("boot\nwebreset\n") << true << 150;
    QTest::newRow("random delay") << 600 << QByteArray() << false << 800;
    // Another start reason does not shorten the delay, but its file is removed all the same.
    QTest::newRow("other start reason") << 600 << QByteArray("power\n") << true << 800;
}

void TestStationAvailability::delayedStart()
{
    QFETCH(int, range);
    QFETCH(QByteArray, startReason);
    QFETCH(bool, removed);
    QFETCH(int, withinMs);
    // Null means that there is no file at all, which differs from a file without content.
    if (!startReason.isNull())
        ConfigFixture::write(m_root.filePath(QStringLiteral("tmp/vt-start-reason")), startReason);

    MessageLog log;
    ScheduleServices services;
    // Comes before the station is built, because the station takes its power controller from the
    // installed services.
    StationServices::setInstance(&services);
    StationUnderTest test(
        Settings + "DelayedChargingRandomRange=" + QByteArray::number(range) + "\n", 2);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, QStringLiteral("_setupScheduleUpdates "
                                                                    "Enabling charging after "
                                                                    "reset")),
                             withinMs);
    // The recording controller stays in use; only later questions to the services go to the plain
    // ones again.
    m_plainServices.reinstall();
    // No current until charging is enabled; then the schedules set the limits.
    QVERIFY(services.controller);
    // First 0 to hold back all charging, then the 20 that scheduleLimit(0) returns.
    QCOMPARE(services.controller->maxProfiles, (QList<int>{0, 20}));
    QCOMPARE(services.controller->reschedules, 1);
    // 10 + 1 for outlet 1 and 10 + 2 below for outlet 2, each sent once: the outlets get no limit
    // before charging is enabled.
    QCOMPARE(test.outlet(1).calls.filter(QStringLiteral("setProfileLimit")),
             QStringList{QStringLiteral("setProfileLimit 11")});
    QCOMPARE(test.outlet(2).calls.filter(QStringLiteral("setProfileLimit")),
             QStringList{QStringLiteral("setProfileLimit 12")});

    const QString removal =
        QStringLiteral("com.orvex.System.RemoveTemporaryFile(\"vt-start-reason\")");
    if (removed)
        QTRY_VERIFY(standInCalls(*m_standIns.sysmanager).contains(removal));
    else
        QVERIFY(!standInCalls(*m_standIns.sysmanager).contains(removal));
}

void TestStationAvailability::sharedRfidReader()
{
    // Real outlets on the outlet daemon's stand-in; one reader serves both.
    ConfigStore config(Settings,
                       QByteArrayLiteral("[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=1\n"));
    EmbeddedStation station;
    // The station builds its own outlets here, and ledBrightnessFlag() is needed from their
    // concrete type.
    auto* first = static_cast<EmbeddedOutlet*>(station.outlet(1));
    auto* second = static_cast<EmbeddedOutlet*>(station.outlet(2));

    first->setChargeState(ChargeState::Connected);
    // With one reader, connecting a car to outlet 1 claims it: the flag of outlet 1 is on and that
    // of outlet 2 goes off.
    QVERIFY(first->ledBrightnessFlag());
    QVERIFY(!second->ledBrightnessFlag());

    // An outlet in use elsewhere keeps taking authorizations.
    first->setChargeState(ChargeState::Authorized);
    // Once outlet 1 is authorized it no longer waits for a card, so the reader is free for outlet
    // 2 again.
    QVERIFY(second->ledBrightnessFlag());
    second->setChargeState(ChargeState::Authorized);
    // Outlet 1 waits for a card once more, but outlet 2 is already authorized and keeps its flag,
    // unlike in the first step.
    first->setChargeState(ChargeState::Connected);
    QVERIFY(second->ledBrightnessFlag());
}

void TestStationAvailability::outletsSessionUpdate()
{
    StationTimings timings = shortTimings();
    timings.outletsUpdate = std::chrono::milliseconds(100);
    // Set before the station is built, so that its timer starts with the short period.
    StationTimings::set(timings);
    // The timer belongs to the station's own outlets; it runs only when there are any.
    ConfigStore config(Settings, QByteArrayLiteral("[outlet]\nsize=1\n"));
    EmbeddedStation station;
    // A recording outlet, added beside the station's real outlet 1 to make the update visible.
    StationOutlet extra(2);
    station.addOutlet(&extra);
    // Two calls are asked for because one alone would not show that the timer repeats.
    QTRY_VERIFY(extra.calls.count(QStringLiteral("updateOutletsSession")) >= 2);
}

void TestStationAvailability::stationProfileReachesControllerAndOutlets()
{
    MessageLog log;
    ScheduleServices services;
    // The limits have to come from the schedule added below and not from the fixed numbers.
    services.fixedLimits = false;
    StationServices::setInstance(&services);
    // A range of 0 rules out a random delay, so charging is enabled soon after the start.
    StationUnderTest test(Settings + "DelayedChargingRandomRange=0\n", 2);
    QTRY_VERIFY(log.contains(QtInfoMsg, QStringLiteral("Enabling charging after reset")));
    QVERIFY(services.controller);

    Schedule maximum;
    maximum.setChargingProfileId(1);
    maximum.setPurpose(Schedule::ChargePointMaxProfile);
    maximum.setKind(Schedule::Absolute);
    // Starting a minute ago puts the first period, which begins at offset 0, in force already.
    maximum.setStartSchedule(QDateTime::currentDateTimeUtc().addSecs(-60));
    maximum.setPeriods({SchedulePeriod(0, 16, 3)});
    test.station->scheduleManager()->addSchedule(maximum);
    test.station->scheduleManager()->scheduleNow();
    // Only after scheduleNow(), since the limits are asked of the installed services. The checks
    // below do not wait, so the new limit must have arrived by then.
    m_plainServices.reinstall();

    // Earlier entries stem from the start of the station; the newest one is what the schedule
    // produced.
    QCOMPARE(services.controller->maxProfiles.last(), 16);
    for (int port = 1; port <= 2; ++port)
        QCOMPARE(test.outlet(port).calls.filter(QStringLiteral("setProfileLimit")).last(),
                 QStringLiteral("setProfileLimit 16"));
}

// A station whose soft reset is never answered by a restart.
static int runRestartGuardChild(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TestBus bus;
    if (!bus.start())
        return 2;
    // Without outlets there is nothing to stop first, which leaves just the reset and its guard.
    ConfigStore config(Settings, QByteArrayLiteral("[outlet]\nsize=0\n"));
    // Starts from the default timings and shortens only the two that matter here, so the guard
    // acts well within the 10 seconds below.
    StationTimings timings;
    timings.resetRequest = std::chrono::milliseconds(100);
    timings.restartGuard = std::chrono::milliseconds(300);
    StationTimings::set(timings);
    PlainStationServices services;
    EmbeddedStation station;
    qWarning("soft reset requested");
    station.softReset();
    // The way out if the guard fails to end the process; the parent sees exit code 3 as a normal
    // exit and fails.
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

int main(int argc, char* argv[])
{
    // Checked before the application object is made, because the child makes its own and a process
    // may have only one.
    if (qEnvironmentVariableIsSet(RestartGuardChild))
        return runRestartGuardChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestStationAvailability test;
    // Part of what QTEST_MAIN would do; this program has a main() of its own because of the child.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationavailability.moc"
