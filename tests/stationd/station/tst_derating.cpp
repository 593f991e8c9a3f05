// An outlet's temperature polling and derating, against the outlet daemon's stand-in, by model
// version; and the first model's board temperatures reaching the station.
#include "busnames.h"
#include "configstore.h"
#include "embeddedoutlet.h"
#include "embeddedstation.h"
#include "messagelog.h"
#include "outletconnection.h"
#include "outlettemperaturederating.h"
#include "plainstationservices.h"
#include "standin.h"
#include "stationtemperaturederating.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Outlet");
// One outlet with a 16 A fuse and a derating floor of 6 A; the expected limits below are worked
// out from these two numbers. The doubled backslash puts a single one into the text, giving the
// key 1\fuse.
const QByteArray Platform =
    QByteArrayLiteral("[outlet]\nsize=1\n1\\fuse=16\n[development]\nderating_minimum=6\n");

// The version decides where derating happens: v3 and v3m derate in the outlet, v2 leaves it to the
// station.
QByteArray modelMap(const char* version)
{
    return QByteArrayLiteral("serialno=00:11:22:33:44:55\nmodel=Halvern Arc\nmodelversion=") +
           version + "\n";
}

using Limits = QMap<int, int>;
} // namespace

class TestDerating : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void firstPoll_data();
    void firstPoll();
    void derateMinimum_data();
    void derateMinimum();
    void firstModelReportsToTheStation();
    void unknownModelOnlyWarns();
    void missingSourceIsToldWhenItStartsAndEnds();
    void revisionOfAnotherPort();
    void setTemperatureLimit_data();
    void setTemperatureLimit();

private:
    PlainStationServices m_plainServices;
    bool _setTemperatures(const QVariantMap& temperatures, int port = 1);
    bool _reportRevision(int port, int revision);
    static Limits _limits(Outlet& outlet);
    static int _count(const MessageLog& log, const QString& part);
    // One poll now, as the poll timer makes it.
    static void _poll(EmbeddedOutlet& outlet)
    {
        // The accessor hands out a const reference; the cast reaches the poll without waiting for
        // the timer.
        auto& derating = const_cast<OutletTemperatureDerating&>(outlet.temperatureDerating());
        derating.updateTemperature();
    }

    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
};

void TestDerating::initTestCase()
{
    QVERIFY(m_bus.start());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
}

void TestDerating::init()
{
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
}

bool TestDerating::_setTemperatures(const QVariantMap& temperatures, int port)
{
    // The map replaces the port's whole set of readings, so a source left out of it counts as
    // missing at the next poll.
    return succeeded(m_outletd->control().SetProperty(
        SlaveControllerPaths::NodeManager, PresetInterface,
        QStringLiteral("Temperature%1").arg(port), QDBusVariant(temperatures)));
}

bool TestDerating::_reportRevision(int port, int revision)
{
    // Both arguments go as text, port first. The signal starts the outlet's polling, so
    // temperatures are preset before it.
    return succeeded(m_outletd->control().EmitSignal(
        SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
        QStringLiteral("OcuRevisionUpdated"), {QString::number(port), QString::number(revision)}));
}

// Counts entries of any level that contain the part, which tells a message logged once from one
// repeated at each poll.
int TestDerating::_count(const MessageLog& log, const QString& part)
{
    int count = 0;
    for (const MessageLog::Entry& entry : log.entries())
        count += entry.text.contains(part) ? 1 : 0;
    return count;
}

// Kinds without a limitation are left out of the map, so an entry of 0 means a limit of 0 A and
// not a missing one.
Limits TestDerating::_limits(Outlet& outlet)
{
    Limits limits;
    for (LimitationType kind :
         {LIMIT_FUSE_TEMPERATURE, LIMIT_ENERGY_METER_TEMPERATURE, LIMIT_OCU_TEMPERATURE}) {
        if (outlet.hasLimitation(kind))
            limits.insert(int(kind), outlet.limit(kind));
    }
    return limits;
}

void TestDerating::firstPoll_data()
{
    QTest::addColumn<QVariantMap>("temperatures");
    // The control unit's setpoint is 70 degrees: at 50 it gets 16 + (70 - 50) = 36 A. At 110 the
    // sum is -24, so the floor of 6 A holds. The cooler fuse and energy meter reach 16 + 32 = 48
    // A.
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<QString>("critical");

    // Start value 16 A (the fuse) plus the capped proportional part.
    QTest::newRow("all cool") << QVariantMap{{"fuse", 40.0}, {"energymeter", 45.0}, {"ocu", 50.0}}
                              << Limits{{LIMIT_FUSE_TEMPERATURE, 48},
                                        {LIMIT_ENERGY_METER_TEMPERATURE, 48},
                                        {LIMIT_OCU_TEMPERATURE, 36}}
                              << QString();
    // A missing source limits its own kind to 0 A; the other two are worked out as before.
    QTest::newRow("energy meter missing")
        << QVariantMap{{"fuse", 40.0}, {"ocu", 50.0}}
        << Limits{{LIMIT_FUSE_TEMPERATURE, 48},
                  {LIMIT_ENERGY_METER_TEMPERATURE, 0},
                  {LIMIT_OCU_TEMPERATURE, 36}}
        << "_updateTemperatureDerating temperature source energymeter missing";
    // A reading that is no number is no reading: not the configured minimum.
    QTest::newRow("energy meter not a number")
        << QVariantMap{{"fuse", 40.0}, {"energymeter", qQNaN()}, {"ocu", 50.0}}
        << Limits{{LIMIT_FUSE_TEMPERATURE, 48},
                  {LIMIT_ENERGY_METER_TEMPERATURE, 0},
                  {LIMIT_OCU_TEMPERATURE, 36}}
        << "_updateTemperatureDerating temperature source energymeter missing";
    // Far above the setpoint the floor holds.
    QTest::newRow("control unit hot")
        << QVariantMap{{"fuse", 40.0}, {"energymeter", 45.0}, {"ocu", 110.0}}
        << Limits{{LIMIT_FUSE_TEMPERATURE, 48},
                  {LIMIT_ENERGY_METER_TEMPERATURE, 48},
                  {LIMIT_OCU_TEMPERATURE, 6}}
        << QString();
}

void TestDerating::firstPoll()
{
    QFETCH(QVariantMap, temperatures);
    QFETCH(Limits, limits);
    QFETCH(QString, critical);
    QVERIFY(_setTemperatures(temperatures));
    // Nothing hands the store to the outlet, yet the model version and fuse come from it, so it
    // has to exist before the outlet is built. Declared before the parent, it also outlasts the
    // outlet, which the parent deletes.
    ConfigStore config({}, Platform, modelMap("v3"));
    QObject parent;
    auto* outlet = new EmbeddedOutlet(&parent, new OutletConnection(), 1);
    QSignalSpy schedules(outlet, &EmbeddedOutlet::scheduleStart);
    QSignalSpy reports(outlet, &EmbeddedOutlet::temperatureUpdated);
    QVERIFY(outlet->temperatureDerating().hasControllers());
    QCOMPARE(outlet->secondsInState(), 0);

    // The log must be listening before the revision is sent, as the messages checked below follow
    // from it.
    MessageLog log;
    QVERIFY(_reportRevision(1, 2));
    // The signal crosses the bus, so the limits appear some time later and the comparison retries.
    QTRY_COMPARE(_limits(*outlet), limits);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("QLB is Rev B")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("starting temperature updates for QLB")));
    QVERIFY(outlet->temperatureDerating().pollTimer().isActive());
    // One schedule request for each kind that changed.
    QCOMPARE(schedules.size(), 3);
    QCOMPARE(outlet->secondsInState(), 0);
    QCOMPARE(outlet->temperatureDerating().ocuTemperature(),
             temperatures.value(QStringLiteral("ocu")).toDouble());
    if (!critical.isEmpty())
        QVERIFY(log.contains(QtCriticalMsg, critical));
    // The first model's report to the station is not sent on the later ones.
    QCOMPARE(reports.size(), 0);
}

void TestDerating::derateMinimum_data()
{
    QTest::addColumn<double>("ocu");
    QTest::addColumn<int>("limit");
    // 16 A plus 70 minus the temperature.
    QTest::newRow("5.9 A is raised to the floor") << 80.1 << 6;
    // The fraction is cut, not rounded: 16 + 70 - 79.1 = 6.9 becomes 6, and 7.1 becomes 7. For
    // 80.1 degrees the cut alone would give 5, which the floor lifts to 6.
    QTest::newRow("6.9 A is cut to 6") << 79.1 << 6;
    QTest::newRow("7.1 A is cut to 7") << 78.9 << 7;
}

void TestDerating::derateMinimum()
{
    QFETCH(double, ocu);
    QFETCH(int, limit);
    QVERIFY(_setTemperatures({{"fuse", 40.0}, {"energymeter", 45.0}, {"ocu", ocu}}));
    ConfigStore config({}, Platform, modelMap("v3m"));
    QObject parent;
    auto* outlet = new EmbeddedOutlet(&parent, new OutletConnection(), 1);
    QVERIFY(_reportRevision(1, 4));
    QTRY_VERIFY(outlet->hasLimitation(LIMIT_OCU_TEMPERATURE));
    QCOMPARE(outlet->ocuTemperatureLimit(), limit);
}

void TestDerating::firstModelReportsToTheStation()
{
    // The hot fuse and energy meter show that this model ignores them: no limitation of either
    // kind may appear at the end.
    QVERIFY(_setTemperatures({{"fuse", 90.0}, {"energymeter", 90.0}, {"ocu", 53.5}}));
    ConfigStore config({}, QByteArrayLiteral("[outlet]\nsize=1\n1\\fuse=32\n"), modelMap("v2"));
    EmbeddedStation station;
    auto* outlet = static_cast<EmbeddedOutlet*>(station.outlet(1));
    QVERIFY(!outlet->temperatureDerating().hasControllers());
    QSignalSpy reports(outlet, &EmbeddedOutlet::temperatureUpdated);

    // Board revision B has external sensors: the station derates the outlet itself, here
    // 53.5 + 2 degrees gives 28 A.
    QVERIFY(_reportRevision(1, 2));
    QTRY_COMPARE(reports.size(), 1);
    // 53.5 has an exact float value, so the comparison needs no tolerance.
    QCOMPARE(reports.first().at(0).toFloat(), 53.5f);
    QCOMPARE(int(reports.first().at(1).value<HwMon::Location>()), 1);
    QVERIFY(station.temperatureDerating().externalSensors());
    QCOMPARE(station.recentTemperature(1), std::optional<float>(53.5f));
    QCOMPARE(outlet->ocuTemperatureLimit(), 28);
    QVERIFY(!outlet->hasLimitation(LIMIT_FUSE_TEMPERATURE));
    QVERIFY(!outlet->hasLimitation(LIMIT_ENERGY_METER_TEMPERATURE));
}

void TestDerating::unknownModelOnlyWarns()
{
    QVERIFY(_setTemperatures({{"fuse", 40.0}, {"energymeter", 45.0}, {"ocu", 50.0}}));
    // No model map is given, which leaves the version unknown.
    ConfigStore config({}, Platform);
    QObject parent;
    auto* outlet = new EmbeddedOutlet(&parent, new OutletConnection(), 1);
    MessageLog log;
    QVERIFY(_reportRevision(1, 9));
    QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("_updateTemperature CAUTION! Unknown "
                                                          "model version, software temperature "
                                                          "derating is off!")));
    // An unrecognised board still starts the polling.
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("QLB revision is Unknown!")));
    QVERIFY(outlet->temperatureDerating().pollTimer().isActive());
    QCOMPARE(_limits(*outlet), Limits());
    // The model does not change: later polls tell it no more.
    _poll(*outlet);
    // With the poll that the revision started, this makes three polls and one warning.
    _poll(*outlet);
    QCOMPARE(_count(log, QStringLiteral("CAUTION! Unknown model version")), 1);
}

void TestDerating::missingSourceIsToldWhenItStartsAndEnds()
{
    QVERIFY(_setTemperatures({{"fuse", 40.0}, {"ocu", 50.0}}));
    ConfigStore config({}, Platform, modelMap("v3"));
    QObject parent;
    auto* outlet = new EmbeddedOutlet(&parent, new OutletConnection(), 1);
    MessageLog log;
    QVERIFY(_reportRevision(1, 2));
    const QString missing = QStringLiteral("temperature source energymeter missing");
    // The first poll logs the loss; the two made by hand find the source still missing and add
    // nothing.
    QTRY_COMPARE(_count(log, missing), 1);
    _poll(*outlet);
    _poll(*outlet);
    QCOMPARE(_count(log, missing), 1);
    QCOMPARE(outlet->limit(LIMIT_ENERGY_METER_TEMPERATURE), 0);

    // Again two polls: the first sees the source return and logs it, the second adds nothing. The
    // limit rises from 0 with the reading.
    QVERIFY(_setTemperatures({{"fuse", 40.0}, {"energymeter", 45.0}, {"ocu", 50.0}}));
    _poll(*outlet);
    _poll(*outlet);
    const QString back = QStringLiteral("temperature source energymeter back");
    QCOMPARE(_count(log, back), 1);
    QVERIFY(outlet->limit(LIMIT_ENERGY_METER_TEMPERATURE) > 0);
    QCOMPARE(_count(log, missing), 1);
}

void TestDerating::revisionOfAnotherPort()
{
    ConfigStore config({}, Platform, modelMap("v3"));
    QObject parent;
    auto* outlet = new EmbeddedOutlet(&parent, new OutletConnection(), 1);
    QSignalSpy revisions(outlet, &EmbeddedOutlet::gotOcuRevision);
    // The other port's report goes first. Signals from one sender arrive in order, so once
    // revision 3 for port 1 is seen, the one for port 2 has been passed over and not merely
    // delayed.
    QVERIFY(_reportRevision(2, 2));
    QVERIFY(_reportRevision(1, 3));
    QTRY_COMPARE(revisions.size(), 1);
    QCOMPARE(revisions.first().first().toInt(), 3);
}

void TestDerating::setTemperatureLimit_data()
{
    // Plain numbers, cast to HwMon::Location in the test; 3 leaves no limit, which a kind of -1
    // stands for.
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("kind");
    QTest::newRow("fuse") << 0 << int(LIMIT_FUSE_TEMPERATURE);
    QTest::newRow("energy meter") << 1 << int(LIMIT_ENERGY_METER_TEMPERATURE);
    QTest::newRow("control unit") << 2 << int(LIMIT_OCU_TEMPERATURE);
    QTest::newRow("not derated") << 3 << -1;
    QTest::newRow("any other place is the fuse") << 7 << int(LIMIT_FUSE_TEMPERATURE);
}

void TestDerating::setTemperatureLimit()
{
    QFETCH(int, location);
    QFETCH(int, kind);
    ConfigStore config({}, Platform, modelMap("v3"));
    QObject parent;
    auto* outlet = new EmbeddedOutlet(&parent, new OutletConnection(), 1);
    QSignalSpy schedules(outlet, &EmbeddedOutlet::scheduleStart);

    outlet->setTemperatureLimit(HwMon::Location(location), 20);
    // The same value a second time asks for no new schedule, which is why one request is expected
    // further down.
    outlet->setTemperatureLimit(HwMon::Location(location), 20);
    // Returns before -1 could be cast to a LimitationType.
    if (kind < 0) {
        QCOMPARE(_limits(*outlet), Limits());
        QCOMPARE(schedules.size(), 0);
        return;
    }
    QCOMPARE(_limits(*outlet), (Limits{{kind, 20}}));
    QCOMPARE(schedules.size(), 1);
    // 0 is a limit like any other, not its removal: the outlet's current falls to 0 A and a second
    // schedule is requested.
    outlet->setTemperatureLimit(HwMon::Location(location), 0);
    QCOMPARE(outlet->limit(LimitationType(kind)), 0);
    QCOMPARE(outlet->currentLimit(), 0);
    QCOMPARE(schedules.size(), 2);
}

QTEST_GUILESS_MAIN(TestDerating)
#include "tst_derating.moc"
