// Distribution passes of the station's own power controller over outlets whose states,
// limits and readings a table sets.

#include "simplepowercontroller.h"
#include "smartchargingtimings.h"

#include "messagelog.h"
#include "poweroutlet.h"

#include <QSignalSpy>
#include <QTest>

using State = EvseManagerTypes::ChargeState;

namespace {
// Alias of the controller's own marker, so that a table row can leave the profile unrestricted.
constexpr int NoLimit = NoLimitAmpacity;
// Expected values below zero are markers rather than amperes: -1 stands for an outlet that was
// suspended.
constexpr int Suspended = -1;
// Distinct from Suspended, so a row can tell a pass that switched an outlet off from one that
// never reached it.
constexpr int Untouched = -2;

// One outlet of a table row. The rows fill it by position, so the order of the fields matters:
// state, phases, reading, seconds. What a row leaves out keeps its default, an outlet charging on
// three phases with no reading.
struct Spec {
    State state = State::ActiveCharging;
    QSet<int> phases{1, 2, 3};
    std::optional<double> import;
    qint64 seconds = 0;
};
} // namespace
// Stays outside the unnamed namespace, because the macro specializes a Qt template and must be
// used at global scope.
Q_DECLARE_METATYPE(Spec)

class TestSimplePowerController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, even when a comparison failed
    // and left the test early, so the 20 ms period set further down can't leak into another test.
    void cleanup() { SmartChargingTimings::set({}); }
    void passes_data();
    void passes();
    void overAllocationEndsOnceCharging();
    void removedSchedulerGetsNoCurrent();
    void temperatureLimitRunsAPassOnlyWhenChanged();
    void periodicAndQueuedPasses();
};

void TestSimplePowerController::passes_data()
{
    QTest::addColumn<int>("fuse");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QList<Spec>>("outlets");
    // One entry per outlet in port order: the amperes it was given, or one of the two markers
    // above.
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<QString>("logged");

    const Spec charging;
    const Spec ready{State::EvseReady};
    QTest::newRow("one EvseReady, fuse 16")
        << 16 << NoLimit << QList<Spec>{ready} << QList<int>{16} << "";
    QTest::newRow("one EvseReady, profile 10")
        << 16 << 10 << QList<Spec>{ready} << QList<int>{10} << "";
    // A limit of 5 A is below the 6 A minimum. An outlet that is ready is still offered 6, while
    // the charging one in the next row is suspended under the same limit.
    QTest::newRow("one EvseReady, profile 5: offered its minimum")
        << 16 << 5 << QList<Spec>{ready} << QList<int>{6} << "";
    QTest::newRow("one charging, profile 5")
        << 16 << 5 << QList<Spec>{charging} << QList<int>{Suspended} << "";
    QTest::newRow("one Connected")
        << 32 << NoLimit << QList<Spec>{{State::Connected}} << QList<int>{Suspended} << "";
    QTest::newRow("two charging, fuse 32")
        << 32 << NoLimit << QList<Spec>{charging, charging} << QList<int>{16, 16} << "";
    QTest::newRow("two charging, fuse 20")
        << 20 << NoLimit << QList<Spec>{charging, charging} << QList<int>{10, 10} << "";
    // An even split would give 5 A each, below the 6 A minimum, so the left outlet keeps the whole
    // 10 A and the right one is suspended.
    QTest::newRow("two charging, fuse 10")
        << 10 << NoLimit << QList<Spec>{charging, charging} << QList<int>{10, Suspended} << "";
    // The left outlet is cut to 10 A, 2 above its reading of 8, and the right one gets the
    // remaining 32 - 10 = 22.
    QTest::newRow("left draws 8 A after 30 s")
        << 32 << NoLimit
        << QList<Spec>{{State::ActiveCharging, {1, 2, 3}, 8.0, 31},
                       {State::ActiveCharging, {1, 2, 3}, std::nullopt, 31}}
        << QList<int>{10, 22} << "";
    // Differs from the row above in one second on the left outlet: at 30 its reading is not used
    // yet, at 31 it is. Until then the fuse is split evenly, 16 and 16.
    QTest::newRow("left draws 8 A, not yet settled")
        << 32 << NoLimit
        << QList<Spec>{{State::ActiveCharging, {1, 2, 3}, 8.0, 30},
                       {State::ActiveCharging, {1, 2, 3}, std::nullopt, 31}}
        << QList<int>{16, 16} << "";
    // The paused outlet keeps the 6 A minimum and the charging one gets the rest, 32 - 6 = 26.
    QTest::newRow("right paused beside charging")
        << 32 << NoLimit << QList<Spec>{charging, {State::Pause}} << QList<int>{26, 6} << "";
    // The 6 A offered to the ready outlet is not taken off the charging one, so the two values add
    // up to 38 with a fuse of 32.
    QTest::newRow("left EvseReady beside charging")
        << 32 << NoLimit << QList<Spec>{ready, charging} << QList<int>{6, 32} << "";
    // Neither is charging yet, so the fuse is not split: both are offered the full 20 A.
    QTest::newRow("both EvseReady")
        << 20 << NoLimit << QList<Spec>{ready, ready} << QList<int>{20, 20} << "";
    // The fuse value counts per phase. Outlets that share no phase don't compete, and each gets
    // 32.
    QTest::newRow("disjoint phases")
        << 32 << NoLimit << QList<Spec>{{State::ActiveCharging, {1}}, {State::ActiveCharging, {2}}}
        << QList<int>{32, 32} << "";
    QTest::newRow("one idle beside charging")
        << 32 << NoLimit << QList<Spec>{{State::Available}, charging} << QList<int>{Suspended, 32}
        << "";
    // With more than two outlets the pass gives up before it sets any current, which is why the
    // markers are Untouched and not Suspended.
    QTest::newRow("three outlets refused")
        << 32 << NoLimit << QList<Spec>{charging, charging, charging}
        << QList<int>{Untouched, Untouched, Untouched} << "Too many outlets configured!";
}

void TestSimplePowerController::passes()
{
    QFETCH(int, fuse);
    QFETCH(int, profile);
    QFETCH(QList<Spec>, outlets);
    QFETCH(QList<int>, expected);
    QFETCH(QString, logged);

    // Declared before the controller and so destroyed after it. This order must stay, because the
    // controller still suspends its outlets when it is destroyed.
    PowerOutlets fakes(int(outlets.size()));
    for (qsizetype i = 0; i < outlets.size(); ++i) {
        // Ports count from 1, the table's list from 0.
        PowerOutlet& outlet = fakes.at(int(i + 1));
        outlet.state = outlets[i].state;
        outlet.used = outlet.connected = outlets[i].phases;
        outlet.import = outlets[i].import;
        outlet.secondsInChargeState = outlets[i].seconds;
    }
    SimplePowerController controller(fuse, fakes.list);
    fakes.registerWith(controller);
    controller.setCurrentMaxProfile(profile);
    // Starts after the setup, so that it holds messages of the pass alone.
    MessageLog log;
    // Runs the pass before it returns; the outcome can be compared without an event loop.
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), expected);
    if (!logged.isEmpty())
        QVERIFY(log.contains(QtCriticalMsg, logged));
    // Holds for each row, also where an outlet is offered 6 A over a profile of 5.
    QVERIFY(!log.contains(QtCriticalMsg, "Over allocation!"));
}

void TestSimplePowerController::overAllocationEndsOnceCharging()
{
    PowerOutlets fakes(1);
    fakes.at(1).state = State::EvseReady;
    SimplePowerController controller(16, fakes.list);
    fakes.registerWith(controller);
    controller.setCurrentMaxProfile(5);
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), QList<int>{6});
    // Still offered while it waits; suspended once it started from EvseReady.
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), QList<int>{6});
    fakes.at(1).state = State::ActiveCharging;
    // Set together with the state: the outlet now counts as one that began charging from
    // EvseReady, and the offer above the limit ends.
    fakes.at(1).fromEvseReady = true;
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), QList<int>{Suspended});
    // The suspension isn't final: once the profile allows 16 A, the next pass gives the outlet
    // current again.
    controller.setCurrentMaxProfile(16);
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), QList<int>{16});
}

void TestSimplePowerController::removedSchedulerGetsNoCurrent()
{
    PowerOutlets fakes(1);
    SimplePowerController controller(16, fakes.list);
    fakes.registerWith(controller);
    controller.scheduleNow();
    QCOMPARE(fakes.outcomes(), QList<int>{16});
    MessageLog log;
    controller.removeScheduler(1);
    // Its scheduler went with the controller's share, and suspended the outlet.
    QCOMPARE(fakes.outcomes(), QList<int>{Suspended});
    QVERIFY(!controller.scheduler(1));
    // The outlet is still in the controller's list, but without a scheduler the pass can't give it
    // current. It logs an error and leaves the outlet suspended.
    controller.scheduleNow();
    QVERIFY(log.contains(QtCriticalMsg, "No active scheduler when trying to set current out!"));
    QCOMPARE(fakes.outcomes(), QList<int>{Suspended});
    // A port that never had one is only an empty entry.
    controller.removeScheduler(2);
    QVERIFY(!controller.scheduler(2));
}

void TestSimplePowerController::temperatureLimitRunsAPassOnlyWhenChanged()
{
    PowerOutlets fakes(1);
    SimplePowerController controller(32, fakes.list);
    fakes.registerWith(controller);
    {
        MessageLog log;
        // The controller already holds this value, so the call must neither log nor run a pass.
        // The inner block gives this step a log of its own.
        controller.setTempLimit(NoLimit);
        QVERIFY(log.isEmpty());
        QCOMPARE(fakes.outcomes(), QList<int>{Untouched});
    }
    MessageLog log;
    // Runs the pass itself, without scheduleNow. The lowest limit wins: 12 out of a fuse of 32 and
    // a temperature limit of 12.
    controller.setTempLimit(12);
    QVERIFY(log.contains(QtInfoMsg, "Setting temperature based limit to 12"));
    QCOMPARE(controller.tempLimit(), 12);
    QCOMPARE(fakes.outcomes(), QList<int>{12});
}

void TestSimplePowerController::periodicAndQueuedPasses()
{
    PowerOutlets fakes(1);
    {
        SmartChargingTimings timings;
        timings.powerPass = std::chrono::milliseconds(20);
        // In place before the controller is built, so that its periodic pass comes every 20 ms.
        // Nothing here asks for a pass; the waiting comparison runs the event loop until one has
        // come.
        SmartChargingTimings::set(timings);
        SimplePowerController controller(16, fakes.list);
        fakes.registerWith(controller);
        QTRY_COMPARE(fakes.outcomes(), QList<int>{16});
    }
    // The controller was destroyed at the end of the block and suspended its outlet. The second
    // half starts from this known state.
    QCOMPARE(fakes.outcomes(), QList<int>{Suspended});

    SmartChargingTimings::set({});
    SimplePowerController queued(10, fakes.list);
    fakes.registerWith(queued);
    // The signal merely queues a pass. Right after it the outlet is still suspended, and the 10 A
    // appear once the event loop has run.
    Q_EMIT queued.needSchedule();
    QCOMPARE(fakes.outcomes(), QList<int>{Suspended});
    QTRY_COMPARE(fakes.outcomes(), QList<int>{10});
}

QTEST_GUILESS_MAIN(TestSimplePowerController)
#include "tst_simplepowercontroller.moc"
