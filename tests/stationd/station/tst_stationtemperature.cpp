// The station's derating of the first hardware model's outlet boards: the scheme by board
// revision, the per-outlet limits of external sensors, the station-wide limit of internal
// sensors with its adapting offsets, and the HighTemperature alarm.
#include "constants.h"
#include "messagelog.h"
#include "simplepowercontroller.h"
#include "stationfixture.h"
#include "stationtemperaturederating.h"

#include <QTest>

#include <memory>

using EvseManagerTypes::ChargeState;

namespace {
constexpr int NoLimit = Constants::NoLimitCurrent;

// The scheme under test with its outlets and, unless told otherwise, a power controller.
struct Boards {
    // The lambdas below capture this, so a Boards must stay where it was built: a moved one would
    // leave the derating calling into the old object.
    explicit Boards(int outlets, bool withController = true)
    {
        for (int port = 1; port <= outlets; ++port) {
            fakes.push_back(std::make_unique<StationOutlet>(port));
            // Each outlet starts with a 32 A fuse limit, the same figure the external-sensor tests
            // expect for a cool board.
            fakes.back()->setAssignmentLimitation(LIMIT_FUSE, 32);
        }
        if (withController)
            controller = std::make_unique<SimplePowerController>(32, QList<Outlet*>());
        // Both sources are callbacks, evaluated when the derating calls them. Without a controller
        // the second one returns null, which withoutPowerController relies on.
        derating = std::make_unique<StationTemperatureDerating>(
            [this] {
                QList<Outlet*> list;
                for (const auto& fake : fakes)
                    list << fake.get();
                return list;
            },
            [this] { return controller.get(); });
    }

    // Ports count from 1. Port 0 or one past the last makes at() throw instead of reading outside
    // the vector.
    StationOutlet& outlet(int port) { return *fakes.at(size_t(port - 1)); }
    int ocuLimit(int port) { return outlet(port).limit(LIMIT_OCU_TEMPERATURE); }
    bool hot(int port) { return outlet(port).hasAlarm(Alarms::AlarmType::HighTemperature); }

    std::vector<std::unique_ptr<StationOutlet>> fakes;
    std::unique_ptr<LocalPowerController> controller;
    // Declared last so that it is destroyed first, while the outlets and the controller its
    // callbacks hand out still exist.
    std::unique_ptr<StationTemperatureDerating> derating;
};
} // namespace

// Every test builds its own Boards, so readings, offsets and limits don't carry over between
// tests. The timings are the exception: they are set process-wide.
class TestStationTemperature : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanupTestCase();
    void scheme_data();
    void scheme();
    void externalLimit_data();
    void externalLimit();
    void hotBoardStopsBoth();
    void loweredLimitIsHeld();
    void internalLimit_data();
    void internalLimit();
    void offsetsAdapt();
    void smallChangesAreIgnored();
    void recentTemperature();
    void withoutPowerController();
};

// Qt Test runs this before every test function and every data row. The short times keep the real
// waits brief, and those waits depend on them: 350 ms must outlast the 300 ms hold, and 250 ms the
// two 200 ms periods. Change them together.
void TestStationTemperature::init()
{
    StationTimings timings;
    timings.limitRaiseHold = std::chrono::milliseconds(300);
    timings.temperatureRefresh = std::chrono::milliseconds(200);
    timings.recentTemperature = std::chrono::milliseconds(200);
    StationTimings::set(timings);
}

void TestStationTemperature::cleanupTestCase()
{
    StationTimings::set(StationTimings());
}

void TestStationTemperature::scheme_data()
{
    QTest::addColumn<int>("outlets");
    QTest::addColumn<QList<int>>("revisions");
    QTest::addColumn<bool>("external");
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<bool>("adapting");
    QTest::addColumn<QString>("warning");

    QTest::newRow("Rev B") << 2 << QList<int>{2} << true << QList<int>{0, 0} << false << QString();
    // Internal sensors with two outlets are the case where the offsets adapt. With a single
    // outlet, as in the next row, the offset is a fixed 10.
    QTest::newRow("Rev A, two outlets")
        << 2 << QList<int>{1} << false << QList<int>{5, 10} << true << QString();
    QTest::newRow("Rev A, one outlet")
        << 1 << QList<int>{1} << false << QList<int>{10, 0} << false << QString();
    QTest::newRow("unknown revision") << 2 << QList<int>{0} << false << QList<int>{5, 10} << true
                                      << "QLB hardware revision is unknown!";
    // Going from external back to internal sensors is refused: the first scheme and its zero
    // offsets stay, and a warning is logged.
    QTest::newRow("Rev A after Rev D")
        << 2 << QList<int>{4, 1} << true << QList<int>{0, 0} << false
        << "QLB offsets has already been determined! Station might be equipped with mixed QLB "
           "revisions.";
    // The latest report decides; the offsets timer, once running, stays.
    QTest::newRow("Rev C after Rev A")
        << 2 << QList<int>{1, 3} << true << QList<int>{5, 10} << true << QString();
    // A number outside the known revisions is treated like Rev A with one outlet: internal sensors
    // and offset 10.
    QTest::newRow("unrecognised revision")
        << 1 << QList<int>{7} << false << QList<int>{10, 0} << false << QString();
}

void TestStationTemperature::scheme()
{
    QFETCH(int, outlets);
    QFETCH(QList<int>, revisions);
    QFETCH(bool, external);
    QFETCH(QList<int>, offsets);
    QFETCH(bool, adapting);
    QFETCH(QString, warning);
    MessageLog log;
    Boards boards(outlets);
    for (int revision : revisions)
        boards.derating->setupOffsets(revision);
    QCOMPARE(boards.derating->externalSensors(), external);
    QCOMPARE(boards.derating->offsets(), offsets);
    QCOMPARE(boards.derating->offsetsAdapting(), adapting);
    // An empty warning column means the log isn't checked, not that it must be empty.
    if (!warning.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, warning));
}

void TestStationTemperature::externalLimit_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<int>("limit");
    // Board 1 reads 2 degrees low, board 2 2 degrees high.
    QTest::newRow("board 1 at 53") << 1 << 53.0f << 32;
    // The corrected value is what counts: 53.5 + 2 = 55.5 is above 55 and gives 28 A, while 53 + 2
    // = 55 exactly still gives 32 A. The later rows step the same way above 60 (18 A) and above 75
    // (13 A).
    QTest::newRow("board 1 at 53.5") << 1 << 53.5f << 28;
    QTest::newRow("board 2 at 57.5") << 2 << 57.5f << 28;
    QTest::newRow("board 2 at 57") << 2 << 57.0f << 32;
    QTest::newRow("board 1 at 58") << 1 << 58.0f << 28;
    QTest::newRow("board 1 at 58.5") << 1 << 58.5f << 18;
    QTest::newRow("board 1 at 73") << 1 << 73.0f << 18;
    QTest::newRow("board 1 at 74") << 1 << 74.0f << 13;
    // 82 - 2 = 80 still gives 13 A; the outlet is switched off only above that, as
    // hotBoardStopsBoth shows with 81.
    QTest::newRow("board 2 at 82") << 2 << 82.0f << 13;
}

void TestStationTemperature::externalLimit()
{
    QFETCH(int, board);
    QFETCH(float, temperature);
    QFETCH(int, limit);
    MessageLog log;
    Boards boards(2);
    boards.derating->setupOffsets(2);
    boards.derating->update(temperature, board);
    QCOMPARE(boards.ocuLimit(board), limit);
    // 3 - board is the other board. With external sensors a limit short of switching off stays
    // with the outlet whose board reported.
    QVERIFY(!boards.outlet(3 - board).hasLimitation(LIMIT_OCU_TEMPERATURE));
    QVERIFY(!boards.hot(1) && !boards.hot(2));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_tempUpdate temperature at QLB%1 has "
                                                   "increased to %2 degrees")
                                        .arg(board)
                                        .arg(double(temperature))));
}

void TestStationTemperature::hotBoardStopsBoth()
{
    Boards boards(2);
    boards.derating->setupOffsets(3);
    boards.derating->update(79.0f, 1);
    // 79 + 2 = 81 degrees, so the limit is 0 A. Outlet 2 gets it too, although its board never
    // reported a reading.
    QCOMPARE(boards.ocuLimit(1), 0);
    QCOMPARE(boards.ocuLimit(2), 0);
    QVERIFY(boards.hot(1) && boards.hot(2));
    // Board 2's clock restarts too, so a reading like its last one waits.
    QVERIFY(boards.derating->recentTemperature(2));
}

void TestStationTemperature::loweredLimitIsHeld()
{
    Boards boards(1);
    boards.derating->setupOffsets(2);
    boards.derating->update(70.0f, 1);
    QCOMPARE(boards.ocuLimit(1), 18);
    // Cooler, but the station lowered the limit only a moment ago.
    boards.derating->update(40.0f, 1);
    QCOMPARE(boards.ocuLimit(1), 18);
    // Longer than the 300 ms hold, so the next cool reading may raise the limit again.
    QTest::qWait(350);
    boards.derating->update(39.0f, 1);
    QCOMPARE(boards.ocuLimit(1), 32);
    // A limit that rises back is not held, and the next lowering holds again.
    boards.derating->update(59.0f, 1);
    // 59 + 2 = 61 gives 18 A and starts a new hold. The following 52 + 2 = 54 would allow 32 A but
    // comes too early.
    QCOMPARE(boards.ocuLimit(1), 18);
    boards.derating->update(52.0f, 1);
    QCOMPARE(boards.ocuLimit(1), 18);
}

void TestStationTemperature::internalLimit_data()
{
    QTest::addColumn<int>("present");
    QTest::addColumn<float>("board1");
    QTest::addColumn<float>("board2");
    QTest::addColumn<int>("limit");
    // Offsets 5 and 10: the corrected temperatures are 5 and 10 degrees lower.
    QTest::newRow("57 and 55, derated, stays") << 18 << 62.0f << 65.0f << 18;
    QTest::newRow("54 and 54, derated, 25 A") << 18 << 59.0f << 64.0f << 25;
    QTest::newRow("below 50, no limit") << 25 << 54.0f << 59.0f << NoLimit;
    QTest::newRow("52, never derated, no change") << NoLimit << 57.0f << 40.0f << NoLimit;
    // 65 - 5 = 60 already limits to 18 A, so this bound is inclusive. Board 2 is at 30 and reports
    // last, yet the limit stands: the hottest board decides, not the latest.
    QTest::newRow("at 60, 18 A") << NoLimit << 65.0f << 40.0f << 18;
    QTest::newRow("above 80, off") << 25 << 40.0f << 90.5f << 0;
    // Switching off has hysteresis: it starts above 80 (90.5 - 10 = 80.5 in the row before) and
    // ends only once both boards are down to 75.
    QTest::newRow("off, cooled to 75, 18 A") << 0 << 80.0f << 85.0f << 18;
    QTest::newRow("off, still above 75") << 0 << 81.0f << 40.0f << 0;
}

void TestStationTemperature::internalLimit()
{
    QFETCH(int, present);
    QFETCH(float, board1);
    QFETCH(float, board2);
    QFETCH(int, limit);
    Boards boards(2);
    boards.derating->setupOffsets(1);
    boards.controller->setTempLimit(present);
    boards.derating->update(board1, 1);
    // The first update may already have changed the limit with only board 1 known. Setting it
    // again makes the second update, with both readings, start from the row's state.
    boards.controller->setTempLimit(present);
    boards.derating->update(board2, 2);
    QCOMPARE(boards.controller->tempLimit(), limit);
    QCOMPARE(boards.hot(1), limit == 0);
    QCOMPARE(boards.hot(2), limit == 0);
}

void TestStationTemperature::offsetsAdapt()
{
    MessageLog log;
    Boards boards(2);
    boards.derating->setupOffsets(1);
    boards.outlet(1).state = ChargeState::ActiveCharging;
    boards.outlet(2).state = ChargeState::ActiveCharging;
    for (int round = 0; round < 6; ++round)
        boards.derating->updateOffsets();
    // With both outlets charging the offsets fall from 5 and 10. After six calls board 2 is at 4,
    // while board 1 has stopped at its floor of 0.
    QCOMPARE(boards.derating->offsets(), (QList<int>{0, 4}));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_updateQLBTemperatureOffsets QLB1 Temperature "
                                                   "offset changed to 0")));

    // One outlet idle: back up, each to its own ceiling.
    boards.outlet(2).state = ChargeState::Connected;
    // Eight calls are more than either offset needs to climb back, so this also shows that they
    // stop at 5 and 10.
    for (int round = 0; round < 8; ++round)
        boards.derating->updateOffsets();
    QCOMPARE(boards.derating->offsets(), (QList<int>{5, 10}));
}

void TestStationTemperature::smallChangesAreIgnored()
{
    MessageLog log;
    Boards boards(1);
    boards.derating->setupOffsets(2);
    boards.derating->update(59.0f, 1);
    QCOMPARE(boards.ocuLimit(1), 18);
    // The 30 A is a marker no evaluation here would produce: 59.4 + 2 = 61.4 would give 18 A. If
    // it survives, the reading was skipped.
    boards.outlet(1).setAssignmentLimitation(LIMIT_OCU_TEMPERATURE, 30);
    boards.derating->update(59.4f, 1);
    // Neither logged nor evaluated.
    QCOMPARE(boards.ocuLimit(1), 30);
    QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("59.4")));
    // The same reading is taken again once the last one is old.
    QTest::qWait(250);
    boards.derating->update(59.0f, 1);
    QCOMPARE(boards.ocuLimit(1), 18);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("temperature at QLB1 is 59 degrees")));
}

void TestStationTemperature::recentTemperature()
{
    Boards boards(1);
    // Before the first reading the result is an empty optional, not a zero temperature.
    QVERIFY(!boards.derating->recentTemperature(1));
    boards.derating->update(41.5f, 1);
    QCOMPARE(boards.derating->recentTemperature(1), std::optional<float>(41.5f));
    QVERIFY(!boards.derating->recentTemperature(2));
    // Unknown places are kept but set no limit.
    boards.derating->update(30.0f, 7);
    QCOMPARE(boards.derating->recentTemperature(7), std::optional<float>(30.0f));
    QTest::qWait(250);
    QVERIFY(!boards.derating->recentTemperature(1));
}

void TestStationTemperature::withoutPowerController()
{
    // Internal sensors need the station-wide limit; before the controller exists nothing
    // is evaluated.
    Boards boards(2, false);
    // 95 - 5 = 90 degrees would switch the station off and raise the alarm if there were a
    // controller. The reading itself is still stored, as the last check shows.
    boards.derating->setupOffsets(1);
    boards.derating->update(95.0f, 1);
    QVERIFY(!boards.hot(1) && !boards.hot(2));
    QCOMPARE(boards.derating->recentTemperature(1), std::optional<float>(95.0f));
}

// Creates an application without a GUI, enough for the event loop that qWait runs. The moc include
// below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestStationTemperature)
#include "tst_stationtemperature.moc"
