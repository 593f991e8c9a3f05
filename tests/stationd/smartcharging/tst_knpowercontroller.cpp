// The node power controller of a load-balanced site over fake outlets and a fake controller
// link, on a shortened clock.

#include "configurationmanager.h"
#include "knduzconnection.h"
#include "knpowercontroller.h"
#include "kntimings.h"
#include "smartchargingtimings.h"

#include "configstore.h"
#include "messagelog.h"
#include "poweroutlet.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

using State = EvseManagerTypes::ChargeState;
using namespace std::chrono_literals;

namespace {
constexpr int Suspended = -1;

// Records what the node publishes; the test emits the link's signals itself.
class FakeLink : public KnDuzConnection {
public:
    QString identity;
    QStringList published;

    void publishState(Outlet* outlet) override { _record("state", outlet->port()); }
    void publishMaxAllowedCurrent(int port, Ampacity current) override
    {
        published << QStringLiteral("maxAllowed %1 %2").arg(port).arg(current);
    }
    void publishEvUsesPhase(Outlet* outlet) override { _record("evUsesPhase", outlet->port()); }
    void publishConfiguration(Outlet* outlet) override { _record("configuration", outlet->port()); }
    void publishCurrent(Outlet* outlet) override { _record("current", outlet->port()); }
    void publishHeldCurrent(Outlet* outlet) override
    {
        published
            << QStringLiteral("held %1 %2").arg(outlet->port()).arg(outlet->appliedCurrentLimit());
    }
    QString controllerIdentity() const override { return identity; }
    void requestResync() override { published << QStringLiteral("resync"); }
    qsizetype count(const QString& kind) const { return published.filter(kind + ' ').size(); }

private:
    void _record(const char* kind, int port)
    {
        published << QStringLiteral("%1 %2").arg(QString::fromLatin1(kind)).arg(port);
    }
};

void useShortClock()
{
    SmartChargingTimings timings;
    timings.nodeFallback = 40ms;
    timings.nodeNotify = 100ms;
    timings.nodeReport = 300ms;
    timings.nodeTimeoutSecond = 1ms;
    SmartChargingTimings::set(timings);
}
} // namespace

class TestKnPowerController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { useShortClock(); }
    void cleanup() { SmartChargingTimings::set({}); }
    void roomBesideACharger_data();
    void roomBesideACharger();
    void climbsHalfTheGap();
    void rangeChecks_data();
    void rangeChecks();
    void fallbackWhileSilent_data();
    void fallbackWhileSilent();
    void returningNode_data();
    void returningNode();
    void fallbackNoAboveAssignment();
    void communicationTimeout();
    void reports();
    void heldOnceAssigned();
    void nothingBeforeAnAssignment();
    void silentBeforeTheStateIsKnown();
    void assignedCurrentOutsideThePorts();
    void phaseOutputTexts();
};

void TestKnPowerController::roomBesideACharger_data()
{
    QTest::addColumn<double>("otherDraw");
    QTest::addColumn<int>("expected");
    QTest::newRow("13.2 A measured") << 13.2 << 18;
    QTest::newRow("no reading") << std::nan("") << 32;
}

void TestKnPowerController::roomBesideACharger()
{
    QFETCH(double, otherDraw);
    QFETCH(int, expected);
    PowerOutlets fakes(2);
    fakes.at(2).drawn = otherDraw;
    KnPowerController controller(32, fakes.list, nullptr, new FakeLink);
    fakes.registerWith(controller);
    controller.setAssignedCurrent(1, 32);
    QCOMPARE(fakes.at(1).outcome(), expected);
    QCOMPARE(controller.assignedCurrent(1), std::optional<Ampacity>(32));
}

void TestKnPowerController::climbsHalfTheGap()
{
    PowerOutlets fakes(2);
    fakes.at(2).drawn = 13.2;
    KnPowerController controller(32, fakes.list);
    fakes.registerWith(controller);
    controller.scheduler(1)->setCurrentOut(10);
    controller.setAssignedCurrent(2, 20);
    MessageLog log;
    controller.setAssignedCurrent(1, 32); // 52 A assigned on a 32 A site
    QCOMPARE(fakes.at(1).outcome(), 14);
    QVERIFY(log.contains(QtDebugMsg, "Resume: 14 port 1"));
    // The same result again sends nothing.
    fakes.at(1).setAssignmentLimitation(LIMIT_ASSIGNMENT, 14);
    MessageLog quiet;
    controller.setAssignedCurrent(2, 20);
    QVERIFY(!quiet.contains(QtDebugMsg, "_setCurrentAssignment"));
}

void TestKnPowerController::rangeChecks_data()
{
    QTest::addColumn<int>("assigned");
    QTest::addColumn<bool>("schuko");
    QTest::addColumn<int>("expected");
    QTest::newRow("0") << 0 << false << Suspended;
    QTest::newRow("5") << 5 << false << Suspended;
    QTest::newRow("5 Schuko") << 5 << true << 5;
    QTest::newRow("6") << 6 << false << 6;
    QTest::newRow("80") << 80 << false << 80;
    QTest::newRow("81") << 81 << false << Suspended;
    QTest::newRow("81 Schuko") << 81 << true << 81;
}

void TestKnPowerController::rangeChecks()
{
    QFETCH(int, assigned);
    QFETCH(bool, schuko);
    QFETCH(int, expected);
    PowerOutlets fakes(1, 100);
    if (schuko)
        fakes.at(1).connector = EvseManagerTypes::ConnectorType::Schuko;
    KnPowerController controller(100, fakes.list);
    fakes.registerWith(controller);
    fakes.at(1).setAssignedCurrent(16);
    MessageLog log;
    controller.setAssignedCurrent(1, assigned);
    QCOMPARE(fakes.at(1).outcome(), expected);
    QCOMPARE(log.contains(QtCriticalMsg, "Out of range:"), expected == Suspended && assigned != 0);
}

void TestKnPowerController::fallbackWhileSilent_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("output");
    QTest::newRow("configured") << QByteArray(
                                       "[outlet]\n1\\fallback_current=10\n1\\fallback_output=2\n")
                                << 10 << "phaseOutput 2";
    QTest::newRow("defaults") << QByteArray() << Suspended << "phaseOutput 1";
}

void TestKnPowerController::fallbackWhileSilent()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, expected);
    QFETCH(QString, output);
    ConfigStore config(settings, QByteArrayLiteral("[outlet]\nsize=2\n"));
    PowerOutlets fakes(2);
    fakes.at(2).state = State::Available;
    auto* link = new FakeLink;
    link->identity = QStringLiteral("KNC-1");
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.registerWith(controller);
    controller.setAssignedCurrent(1, 16);
    controller.setAssignedCurrent(2, 16);
    QCOMPARE(fakes.outcomes(), (QList<int>{16, 16}));
    QCOMPARE(controller.getConnectedKNC(), std::optional<QString>(QStringLiteral("KNC-1")));

    MessageLog log;
    QTRY_VERIFY(controller.isFallbackActive());
    QVERIFY(log.contains(QtWarningMsg, "Communication to DUZ timed out"));
    QCOMPARE(fakes.at(1).events, (QStringList{"raise 25", output}));
    QCOMPARE(fakes.outcomes(), (QList<int>{expected, Suspended}));
    QCOMPARE(controller.getConnectedKNC(), std::nullopt);

    // The next message ends it; the fallback currents stay until the controller's own, once
    // it has heard the node again.
    Q_EMIT link->receivedDuzMessage();
    QVERIFY(!controller.isFallbackActive());
    QCOMPARE(fakes.at(1).events.last(), QStringLiteral("clear 25"));
    QCOMPARE(fakes.outcomes(), (QList<int>{expected, Suspended}));
    QCOMPARE(controller.getConnectedKNC(), std::optional<QString>(QStringLiteral("KNC-1")));
    controller.confirmFallback(1);
    controller.setAssignedCurrent(1, 20);
    QCOMPARE(fakes.at(1).outcome(), 20);
}

void TestKnPowerController::returningNode_data()
{
    // Fallback from the time-out, or from a loop that stood still longer (the stopped process
    // whose timers had no chance to fire), then a message the controller sent before it heard
    // the node again.
    // Or a link connected again, whose broker may hand on what it kept for the node.
    QTest::addColumn<QString>("away");
    QTest::addColumn<int>("stale");
    QTest::addColumn<int>("expected");
    QTest::newRow("stale raise dropped") << "timeout" << 20 << 10;
    QTest::newRow("stale lowering applies") << "timeout" << 6 << 6;
    QTest::newRow("stale raise after a stalled loop dropped") << "stall" << 20 << 10;
    QTest::newRow("kept raise after a reconnect dropped") << "reconnect" << 20 << 10;
}

void TestKnPowerController::returningNode()
{
    QFETCH(QString, away);
    QFETCH(int, stale);
    QFETCH(int, expected);
    ConfigStore config("[outlet]\n1\\fallback_current=10\n1\\fallback_output=2\n",
                       QByteArrayLiteral("[outlet]\nsize=2\n"));
    PowerOutlets fakes(2);
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.registerWith(controller);
    controller.setAssignedCurrent(1, 16);
    QCOMPARE(fakes.at(1).outcome(), 16);
    const bool reconnect = away == u"reconnect";
    if (away == u"stall")
        QThread::msleep(300);
    else if (away == u"timeout")
        QTRY_VERIFY(controller.isFallbackActive());
    else
        Q_EMIT link->connectedToController();

    MessageLog log;
    controller.assignPhaseOutput(1, PhaseOutput::All);
    controller.setAssignedCurrent(1, stale);
    Q_EMIT link->receivedDuzMessage();
    QVERIFY(!controller.isFallbackActive());
    QCOMPARE(fakes.at(1).outcome(), expected);
    // Only a fallback set the phase output; what came from the controller did not.
    QCOMPARE(fakes.at(1).events.filter(QStringLiteral("phaseOutput")),
             reconnect ? QStringList() : QStringList{QStringLiteral("phaseOutput 2")});
    QVERIFY(controller.isAwaitingController(1));
    // A link that connects asks by itself.
    QCOMPARE(link->published.count(QStringLiteral("resync")), reconnect ? 0 : 1);
    QCOMPARE(log.contains(QtWarningMsg, "the controller has not heard the node again yet"), true);

    // The controller's fallback settings again: what it sends from now on counts.
    controller.confirmFallback(1);
    QVERIFY(!controller.isAwaitingController(1));
    QVERIFY(controller.isAwaitingController(2));
    controller.setAssignedCurrent(1, 20);
    QCOMPARE(fakes.at(1).outcome(), 20);
    controller.assignPhaseOutput(1, PhaseOutput::All);
    QCOMPARE(fakes.at(1).events.filter(QStringLiteral("phaseOutput")).last(),
             QStringLiteral("phaseOutput 1"));
}

// Falling back, an outlet assigned less than its fallback keeps that: the controller counts it
// at it until it has counted the node offline and given the others less. Only then, or when the
// controller is heard again, does the outlet go on.
void TestKnPowerController::fallbackNoAboveAssignment()
{
    struct Restore {
        std::chrono::milliseconds spacing = KnTimings::NodeReportSpacing;
        std::chrono::milliseconds margin = KnTimings::OfflineMargin;
        std::chrono::milliseconds increase = KnTimings::IncreaseAfterDecrease;
        ~Restore()
        {
            KnTimings::NodeReportSpacing = spacing;
            KnTimings::OfflineMargin = margin;
            KnTimings::IncreaseAfterDecrease = increase;
        }
    } restore;
    KnTimings::NodeReportSpacing = 1s;
    KnTimings::OfflineMargin = 0ms;
    KnTimings::IncreaseAfterDecrease = 0ms;
    ConfigStore config("[outlet]\n1\\fallback_current=10\n2\\fallback_current=10\n",
                       QByteArrayLiteral("[outlet]\nsize=2\n"));
    PowerOutlets fakes(2);
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.registerWith(controller);
    controller.setAssignedCurrent(1, 8);
    controller.setAssignedCurrent(2, 16);
    QTRY_VERIFY(controller.isFallbackActive());
    QCOMPARE(fakes.outcomes(), (QList<int>{8, 10}));
    // Two time-outs, the report spacing and a second of the controller's offline count.
    QTRY_COMPARE_WITH_TIMEOUT(fakes.outcomes(), (QList<int>{10, 10}), 6000);

    // Heard again and falling back once more: the last assignment holds again.
    Q_EMIT link->receivedDuzMessage();
    controller.confirmFallback(1);
    controller.setAssignedCurrent(1, 7);
    QCOMPARE(fakes.at(1).outcome(), 7);
    QTRY_VERIFY(controller.isFallbackActive());
    QCOMPARE(fakes.at(1).outcome(), 7);
}

void TestKnPowerController::communicationTimeout()
{
    PowerOutlets fakes(1);
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    MessageLog log;
    Q_EMIT link->newCommunicationTimeoutReceived(14s);
    QVERIFY(log.contains(QtWarningMsg, "The received communication timeout is too low (14, minimum "
                                       "is 15). The new timeout will not be applied."));
    QCOMPARE(controller.fallbackTimer().interval(), 40);
    Q_EMIT link->newCommunicationTimeoutReceived(15s);
    QCOMPARE(controller.fallbackTimer().interval(), 15);
    QVERIFY(controller.fallbackTimer().isActive());
    // Weeks of seconds, beyond what a timer holds, are clamped.
    SmartChargingTimings timings;
    SmartChargingTimings::set(timings);
    Q_EMIT link->newCommunicationTimeoutReceived(std::chrono::seconds(5000000));
    QCOMPARE(controller.fallbackTimer().interval(), std::numeric_limits<int>::max());
}

void TestKnPowerController::reports()
{
    // Reports only: the controller is not yet missed.
    SmartChargingTimings timings = SmartChargingTimings::current();
    timings.nodeFallback = 10s;
    timings.nodeReport = 1000ms;
    SmartChargingTimings::set(timings);
    PowerOutlets fakes(2);
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.at(1).setAssignmentLimitation(LIMIT_FUSE, 20);
    controller.setTempLimit(16);
    QTRY_VERIFY(link->count("state") >= 2);
    // What the node holds comes with the reports too (heldOnceAssigned).
    QStringList reports = link->published;
    reports.removeIf([](const QString& line) { return line.startsWith(u"held"); });
    QCOMPARE(reports.mid(0, 8),
             (QStringList{"state 1", "maxAllowed 1 16", "evUsesPhase 1", "configuration 1",
                          "state 2", "maxAllowed 2 16", "evUsesPhase 2", "configuration 2"}));
    QCOMPARE(link->count("current"), 0);
    QTRY_VERIFY(link->count("current") >= 2);
    QVERIFY(link->count("state") >= 4); // the 10 s reports came first, three times as often

    link->published.clear();
    Q_EMIT fakes.at(2).meter.CurrentChanged(2);
    QCOMPARE(link->published, QStringList{"current 2"});
}

// What the node holds is said once it gave the outlet something since its start: before, the
// outlet daemon may still hold an assignment of the node's previous run. Then at once after
// each assignment, and ahead of the state in every report.
void TestKnPowerController::heldOnceAssigned()
{
    SmartChargingTimings timings = SmartChargingTimings::current();
    timings.nodeFallback = 10s;
    SmartChargingTimings::set(timings);
    PowerOutlets fakes(2);
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.registerWith(controller);
    for (int port : {1, 2})
        fakes.at(port).state = State::ActiveCharging;
    QTRY_VERIFY(link->count("state") >= 2);
    QCOMPARE(link->count("held"), 0);

    controller.setAssignedCurrent(1, 16);
    QCOMPARE(link->published.last(), QStringLiteral("held 1 16"));
    link->published.clear();
    QTRY_VERIFY(link->count("state") >= 2);
    const qsizetype state = link->published.indexOf(QStringLiteral("state 1"));
    QVERIFY(state > 0);
    QCOMPARE(link->published.at(state - 1), QStringLiteral("held 1 16"));
    QCOMPARE(link->count("held 2"), 0);
}

// A new run takes up charging outlets with no assignment of its own yet: they keep what the
// outlet daemon's lease holds, neither suspended nor said to be held, until the controller
// assigns or the node falls back.
void TestKnPowerController::nothingBeforeAnAssignment()
{
    ConfigStore config(
        QByteArrayLiteral("[outlet]\n1\\fallback_current=10\n2\\fallback_current=10\n"),
        QByteArrayLiteral("[outlet]\nsize=2\n"));
    PowerOutlets fakes(2);
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.registerWith(controller);
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), (QList<int>{-2, -2}));
    QCOMPARE(link->count("held"), 0);

    controller.setAssignedCurrent(1, 16);
    QCOMPARE(fakes.outcomes(), (QList<int>{16, -2}));
    QTRY_VERIFY(controller.isFallbackActive());
    QCOMPARE(fakes.outcomes(), (QList<int>{10, 10}));
}

// Until the outlet daemon has told an outlet's state, the node reports nothing of it: the
// default state would tell the controller an outlet charging on from before the start is idle.
void TestKnPowerController::silentBeforeTheStateIsKnown()
{
    PowerOutlets fakes(2);
    fakes.at(1).known = false;
    auto* link = new FakeLink;
    KnPowerController controller(32, fakes.list, nullptr, link);
    fakes.registerWith(controller);
    QTRY_VERIFY(link->count("state") >= 2);
    QTRY_VERIFY(link->count("current") >= 1);
    const QRegularExpression port1(QStringLiteral("^\\w+ 1( |$)"));
    QCOMPARE(link->published.filter(port1), QStringList());

    fakes.at(1).known = true;
    QTRY_VERIFY(link->published.contains(QStringLiteral("state 1")));
}

void TestKnPowerController::assignedCurrentOutsideThePorts()
{
    PowerOutlets fakes(2);
    KnPowerController controller(32, fakes.list);
    fakes.registerWith(controller);
    controller.setAssignedCurrent(0, 16);
    controller.setAssignedCurrent(3, 16);
    QCOMPARE(controller.assignedCurrent(0), std::nullopt);
    QCOMPARE(controller.assignedCurrent(3), std::nullopt);
    QCOMPARE(controller.assignedCurrent(1), std::nullopt);
    QCOMPARE(fakes.outcomes(), (QList<int>{-2, -2}));
    QCOMPARE(KnPowerController::instance(), &controller);
}

void TestKnPowerController::phaseOutputTexts()
{
    QCOMPARE(phaseOutputToString(PhaseOutput::Off), QStringLiteral("Off"));
    QCOMPARE(phaseOutputToString(PhaseOutput::All), QStringLiteral("All"));
    QCOMPARE(phaseOutputToString(PhaseOutput::L3), QStringLiteral("L3"));
    QCOMPARE(phaseOutputToString(PhaseOutput(5)), QStringLiteral("N/A"));
}

QTEST_GUILESS_MAIN(TestKnPowerController)
#include "tst_knpowercontroller.moc"
