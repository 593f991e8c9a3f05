/*
 * Checks the demonstration board's fixed answers first and then its simulation, whose randomness
 * is replaced by a scripted list of draws. The table-driven test calls _demoChange directly, once
 * per period, and compares reports, fuses, stored states and log lines after the last period. The
 * final test instead lets a manual clock bring the changes about, to pin down when they come.
 * Where a log capture is created relative to the board decides whether the constructor's warning
 * is among the captured lines.
 */
#include "chargedurations.h"
#include "demodraws.h"
#include "led.h"
#include "loggedlines.h"
#include "manualclock.h"
#include "nullmeter.h"
#include "platformdemo.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using namespace DemoDraws;

// "1:B" for a report of CP state B on port 1.
QStringList reports(const QSignalSpy& spy)
{
    QStringList seen;
    for (const QList<QVariant>& report : spy) {
        seen << QStringLiteral("%1:%2")
                    .arg(report.at(0).toInt())
                    .arg(cpStateText(report.at(1).value<CpState>()));
        // A nonzero voltage becomes an entry of its own: B on port 1 with 9 V would give "1:B",
        // "voltage 9" and fail against a row expecting just "1:B". The rows thus also require a
        // voltage of 0.
        if (report.at(2).toFloat() != 0.0f)
            seen << QStringLiteral("voltage %1").arg(report.at(2).toFloat());
    }
    return seen;
}

} // namespace

// The demonstration board: its fixed answers and its simulation.
class TestPlatformDemo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cpStateTexts_data();
    void cpStateTexts();
    void answers();
    void simulation_data();
    void simulation();
    void firstChangeAfterOnePeriod();

private:
    TestBus m_bus;
};

void TestPlatformDemo::initTestCase()
{
    // The board's LED links talk to the system bus.
    QVERIFY(m_bus.start());
    // Registered under the name used in the signal's signature, so that the spy can keep the state
    // as a QVariant for reports() to read back.
    qRegisterMetaType<CpState>("CpState");
}

void TestPlatformDemo::cleanup()
{
    // Qt Test runs this after each test function and each data row, so durations changed in one
    // cannot carry over into the next.
    ChargeDurations::set(ChargeDurations());
}

void TestPlatformDemo::cpStateTexts_data()
{
    // A plain int, so that rows can also pass 7 and -1, which must give the text "invalid" and the
    // letter U.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<char>("letter");
    QTest::newRow("A") << 0 << "A" << 'A';
    QTest::newRow("D") << 3 << "D" << 'D';
    QTest::newRow("X") << 6 << "X" << 'X';
    QTest::newRow("7") << 7 << "invalid" << 'U';
    QTest::newRow("-1") << -1 << "invalid" << 'U';
}

void TestPlatformDemo::cpStateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(char, letter);
    QCOMPARE(cpStateText(state), text);
    QCOMPARE(cpStateLetter(state), letter);
}

void TestPlatformDemo::answers()
{
    // Has to exist before the board, because the line looked for is logged by the board's
    // constructor.
    LoggedLines log;
    PlatformDemo board;
    QVERIFY(log.lines().contains("<4>[default] PlatformDemo::PlatformDemo() DEMO BOARD!"));
    QVERIFY(board.setup());
    QCOMPARE(board.portCount(), 2);
    QVERIFY(!board.isMcuTimedOut());
    QVERIFY(!board.setPhaseOutput(1, 3));
    QVERIFY(board.setChargeCurrent(1, 16.0f));
    QVERIFY(board.setResetLine(2, false));

    for (int port = 1; port <= 2; ++port) {
        QVERIFY(board.isFuseOk(port));
        QVERIFY(board.cpState(port) == CpState::A);
        QVERIFY(board.led(port));
        QCOMPARE(board.led(port)->port(), port);
        // The cast gives both operands of QCOMPARE the same type. Both ports are expected to share
        // the one NullMeter instance.
        QCOMPARE(board.energyMeter(port), static_cast<EnergyMeter*>(NullMeter::instance()));
    }
    // The contactor reports what it was told, so its supervision never finds a fault.
    board.setContactor(2, true);
    QVERIFY(board.contactorDemand(2) && board.contactorFeedback(2));
    // Port 1 must stay open after the command to port 2, which shows that the demand is kept per
    // port.
    QVERIFY(!board.contactorDemand(1) && !board.contactorFeedback(1));

    // Ports the board does not have.
    for (int port : {0, 3}) {
        QVERIFY(!board.isFuseOk(port));
        QVERIFY(!board.led(port));
        QVERIFY(board.cpState(port) == CpState::X);
        // A command to port 0 or 3, just outside the valid range of 1 to 2, must leave no demand
        // behind.
        board.setContactor(port, true);
        QVERIFY(!board.contactorDemand(port));
    }
}

void TestPlatformDemo::simulation_data()
{
    // Draws are consumed in order: the port, then the fuse, then the new state. A period that
    // trips or restores a fuse ends after two draws, so rows with such periods list fewer than
    // three draws per period.
    QTest::addColumn<QList<quint32>>("random");
    QTest::addColumn<int>("periods");
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QList<bool>>("fuses");
    // What cpState() answers for ports 1 and 2 at the end. It can differ from the last report,
    // since a trip reports F without storing it.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("port 1 to B") << QList<quint32>{Port1, NoTrip, ToB} << 1 << QStringList{"1:B"}
                                 << QList<bool>{true, true} << QStringList{"B", "A"}
                                 << QStringList{"<4>[default] void PlatformDemo::_demoChange() "
                                                "Demo mode change 1 = B"};
    QTest::newRow("the same state again reports nothing")
        << QList<quint32>{Port1, NoTrip, ToA} << 1 << QStringList{} << QList<bool>{true, true}
        << QStringList{"A", "A"} << QStringList{};
    QTest::newRow("both top values give C")
        << QList<quint32>{Port2, NoTrip, ToC, Port1, NoTrip, AlsoC} << 2
        << QStringList{"2:C", "1:C"} << QList<bool>{true, true} << QStringList{"C", "C"}
        << QStringList{"<4>[default] void PlatformDemo::_demoChange() Demo mode change 2 = C",
                       "<4>[default] void PlatformDemo::_demoChange() Demo mode change 1 = C"};
    // Period 1 uses three draws and stores B. Period 2 uses Port1 and Trip and ends there, so F is
    // reported while cpState(1) still answers B and fuse 1 reads false.
    QTest::newRow("fuse trip reports F and keeps the stored state")
        << QList<quint32>{Port1, NoTrip, ToB, Port1, Trip} << 2 << QStringList{"1:B", "1:F"}
        << QList<bool>{false, true} << QStringList{"B", "A"}
        << QStringList{"<4>[default] void PlatformDemo::_demoChange() Demo mode change 1 = B",
                       "<3>[default] void PlatformDemo::_demoChange() Demo fuse trip 1"};
    // Period 3 draws port 2, yet the fuse restored is that of port 1, the one that was tripped.
    // The report follows the draw, not the fuse: "2:A", and port 1 gets no new report.
    QTest::newRow("restore announces the drawn port's state")
        << QList<quint32>{Port1, NoTrip, ToB, Port1, Trip, Port2, NoTrip} << 3
        << QStringList{"1:B", "1:F", "2:A"} << QList<bool>{true, true} << QStringList{"B", "A"}
        << QStringList{"<4>[default] void PlatformDemo::_demoChange() Demo mode change 1 = B",
                       "<3>[default] void PlatformDemo::_demoChange() Demo fuse trip 1",
                       "<6>[default] void PlatformDemo::_demoChange() Demo fuse restored 1"};
    // The second Trip finds fuse 1 already tripped, so the period goes on to a third draw, ToC.
    // The state becomes C while the fuse stays tripped.
    QTest::newRow("a trip on a tripped fuse changes the state instead")
        << QList<quint32>{Port1, Trip, Port1, Trip, ToC} << 2 << QStringList{"1:F", "1:C"}
        << QList<bool>{false, true} << QStringList{"C", "A"}
        << QStringList{"<3>[default] void PlatformDemo::_demoChange() Demo fuse trip 1",
                       "<4>[default] void PlatformDemo::_demoChange() Demo mode change 1 = C"};
    // Restoring goes by port order and handles one fuse per period: period 3 draws port 2 but
    // restores fuse 1, and period 4 draws port 1 but restores fuse 2.
    QTest::newRow("port 1 restored before port 2")
        << QList<quint32>{Port1, Trip, Port2, Trip, Port2, NoTrip, Port1, NoTrip} << 4
        << QStringList{"1:F", "2:F", "2:A", "1:A"} << QList<bool>{true, true}
        << QStringList{"A", "A"}
        << QStringList{"<3>[default] void PlatformDemo::_demoChange() Demo fuse trip 1",
                       "<3>[default] void PlatformDemo::_demoChange() Demo fuse trip 2",
                       "<6>[default] void PlatformDemo::_demoChange() Demo fuse restored 1",
                       "<6>[default] void PlatformDemo::_demoChange() Demo fuse restored 2"};
}

void TestPlatformDemo::simulation()
{
    QFETCH(QList<quint32>, random);
    QFETCH(int, periods);
    QFETCH(QStringList, reported);
    QFETCH(QList<bool>, fuses);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, logged);

    PlatformDemo board;
    qsizetype next = 0;
    // Once the list is used up, NoTrip is returned without advancing next, so a further draw
    // cannot read past the end.
    board.setRandomSource([&] { return next < random.size() ? random.at(next++) : NoTrip; });
    QSignalSpy spy(&board, &PlatformDriver::gotCpStateChanged);
    // Created after the board, so that the constructor's warning stays out of the lines compared
    // below.
    LoggedLines log;
    for (int period = 0; period < periods; ++period)
        QVERIFY(QMetaObject::invokeMethod(&board, "_demoChange"));
    // Fails when the periods took fewer draws than the row lists, for example when a period ended
    // early.
    QCOMPARE(next, random.size());
    QCOMPARE(reports(spy), reported);
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QCOMPARE((QList<bool>{board.isFuseOk(1), board.isFuseOk(2)}), fuses);
    QCOMPARE((QStringList{cpStateText(board.cpState(1)), cpStateText(board.cpState(2))}), stored);
    QCOMPARE(log.lines(), logged);
}

void TestPlatformDemo::firstChangeAfterOnePeriod()
{
    using namespace std::chrono_literals;
    ManualClock clock;
    const auto period = std::chrono::milliseconds(ChargeDurations::current().demoChange);
    PlatformDemo board;
    // Port 1 alternates between B and A, so that every period reports.
    const QList<quint32> cycle{Port1, NoTrip, ToB, Port1, NoTrip, ToA};
    qsizetype next = 0;
    // Six draws make two periods, and the modulo starts the cycle again. From the initial A the
    // states run B, A, B, so no period hits the case where an unchanged state reports nothing.
    board.setRandomSource([&] { return cycle.at(next++ % cycle.size()); });
    int reported = 0;
    connect(&board, &PlatformDriver::gotCpStateChanged, this, [&] { ++reported; });
    // Stops one millisecond short of the period to show that nothing is reported early; the next
    // millisecond must bring exactly one report.
    clock.advance(period - 1ms);
    QCOMPARE(reported, 0);
    clock.advance(1ms);
    QCOMPARE(reported, 1);
    clock.advance(period);
    QCOMPARE(reported, 2);
}

QTEST_GUILESS_MAIN(TestPlatformDemo)
#include "tst_platformdemo.moc"
