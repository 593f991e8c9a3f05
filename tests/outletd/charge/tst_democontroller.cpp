#include "busnames.h"
#include "chargefixture.h"
#include "chargestartup.h"
#include "demochargecontroller.h"
#include "demodraws.h"
#include "loggedlines.h"
#include "platformdemo.h"
#include "standin.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using ChargeState = EvseManagerTypes::ChargeState;
using namespace DemoDraws;

// The demonstration controller: the charge state it reports and shows follows the board's
// simulated control pilot, and a whole session runs on the demonstration board alone.
class TestDemoController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void followsTheBoard_data();
    void followsTheBoard();
    void otherPortChangesNothing();
    void fixedAnswers();
    void wholeSessionOnTheDemoBoard();

private:
    TestBus m_bus;
    StandIn m_ledManager{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
};

void TestDemoController::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_ledManager.start(), qPrintable(m_ledManager.errorOutput()));
}

void TestDemoController::followsTheBoard_data()
{
    QTest::addColumn<CpState>("cp");
    QTest::addColumn<ChargeState>("state");
    QTest::addColumn<QString>("text");
    // The text column is the end of the log line. It names ActiveCharging as "Charging", so it
    // cannot be derived from the enumerator.
    QTest::newRow("C") << CpState::C << ChargeState::ActiveCharging << "to Charging";
    QTest::newRow("fuse trip") << CpState::F << ChargeState::Faulty << "to Faulty";
    QTest::newRow("B") << CpState::B << ChargeState::EvReady << "to EvReady";
    QTest::newRow("A") << CpState::A << ChargeState::Available << "to Available";
    // States the demonstration board never reports.
    QTest::newRow("D") << CpState::D << ChargeState::Available << "to Available";
    QTest::newRow("E") << CpState::E << ChargeState::Available << "to Available";
    QTest::newRow("X") << CpState::X << ChargeState::Available << "to Available";
}

void TestDemoController::followsTheBoard()
{
    QFETCH(CpState, cp);
    QFETCH(ChargeState, state);
    QFETCH(QString, text);

    ChargeFixture fixture;
    fixture.start();
    DemoChargeController controller(1);
    settle();
    RecordingLed& led = fixture.board.recordingLed(1);
    // Drops what the start already showed, so the list below holds the two entries from this test.
    led.states.clear();
    QSignalSpy updates(&controller, &ChargeController::OutletUpdate);
    LoggedLines log;

    // Every row sends 12 V, whatever the pilot state, so the result must follow from the state
    // alone. The checks come without settle(), so the change has to be handled within the emit.
    // Row "A" begins in Available and still expects a log line and an update: a report counts even
    // when it changes nothing.
    Q_EMIT fixture.board.gotCpStateChanged(1, cp, 12.0f);
    QCOMPARE(log.matching(QStringLiteral("[outlet.demo]")),
             QStringList{QStringLiteral("<6>[outlet.demo] _handleCpStateChanged Setting LED for "
                                        "outlet 1 ") +
                         text});
    QCOMPARE(stateName(controller.getChargeState()), stateName(state));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).at(1).toMap().value(QStringLiteral("charge_state")).toInt(), int(state));
    // Shown even when it is what the LED already shows.
    Q_EMIT fixture.board.gotCpStateChanged(1, cp, 12.0f);
    QCOMPARE(led.states, (QList<int>{int(state), int(state)}));
    QCOMPARE(stateName(controller.getChargeState()), stateName(state));
}

void TestDemoController::otherPortChangesNothing()
{
    ChargeFixture fixture;
    fixture.start();
    DemoChargeController controller(1);
    settle();
    fixture.board.recordingLed(1).states.clear();
    QSignalSpy updates(&controller, &ChargeController::OutletUpdate);
    LoggedLines log;
    // Charging on port 2 would change state, LED and log if the controller for port 1 did not
    // compare the port.
    Q_EMIT fixture.board.gotCpStateChanged(2, CpState::C, 0.0f);
    QVERIFY(log.lines().isEmpty());
    QVERIFY(updates.isEmpty());
    QVERIFY(fixture.board.recordingLed(1).states.isEmpty());
    QCOMPARE(stateName(controller.getChargeState()), stateName(ChargeState::Available));
}

void TestDemoController::fixedAnswers()
{
    ChargeFixture fixture;
    fixture.start();
    DemoChargeController controller(2);
    settle();
    Q_EMIT fixture.board.gotCpStateChanged(2, CpState::F, 0.0f);
    for (CpState cp : {CpState::F, CpState::A}) {
        Q_EMIT fixture.board.gotCpStateChanged(2, cp, 0.0f);
        // The rating stays 20 and the vehicle counts as connected even in pilot state A, which
        // shows as Available.
        QCOMPARE(controller.cableRating(), quint16(20));
        QVERIFY(controller.isEvConnected());
    }
    Q_EMIT fixture.board.gotCpStateChanged(2, CpState::C, 0.0f);
    // The commands may run, but the reported state has to stay where the pilot put it.
    controller.stopCharging();
    controller.resumeCharging();
    controller.wake(1);
    settle();
    QCOMPARE(stateName(controller.getChargeState()), stateName(ChargeState::ActiveCharging));
}

void TestDemoController::wholeSessionOnTheDemoBoard()
{
    ChargeFixture fixture(0.01);
    fixture.set({QStringLiteral("demo=true")});
    // Only the settings are started here, because the board in use is the one ChargeStartup sets
    // up.
    fixture.startSettings();
    QVERIFY(succeeded(m_ledManager.control().ClearCalls()));
    LoggedLines log;
    // Owns the board and the controllers.
    auto startup = std::make_unique<ChargeStartup>();
    QCOMPARE(startup->setupPlatform(true), 2);
    auto* demo = qobject_cast<PlatformDemo*>(PlatformDriver::global());
    QVERIFY(demo);

    // Plugged in, charging, a fuse trip, charging again, charged, unplugged; then port 1 keeps
    // drawing A, which reports nothing, and port 2 is never drawn.
    const QList<quint32> draws{Port1, NoTrip, ToB,   Port1,  NoTrip, ToC,   Port1,  Trip,
                               Port1, NoTrip, Port1, NoTrip, ToB,    Port1, NoTrip, ToA};
    const QList<quint32> idle{Port1, NoTrip, ToA};
    qsizetype next = 0;
    demo->setRandomSource([&] {
        // The 16 scripted values are used up first, then the idle round repeats: draw 16 gives
        // Port1, 18 gives ToA and 19 Port1 again. The script ends on a complete round, so the idle
        // one starts in step.
        const qsizetype at = next++;
        return at < draws.size() ? draws.at(at) : idle.at((at - draws.size()) % idle.size());
    });

    ChargeController* first = startup->createOutlet(1);
    QVERIFY(startup->createOutlet(2));
    QVERIFY(qobject_cast<DemoChargeController*>(first));
    QVERIFY(log.lines().contains(
        QStringLiteral("<4>[outlet] createOutlet using Demo Controller for port 1")));
    QVERIFY(log.lines().contains(
        QStringLiteral("<6>[outlet.demo] DemoChargeController init for port 1")));
    QList<int> reported;
    connect(first, &ChargeController::OutletUpdate, this, [&](uchar, const QVariantMap& status) {
        const int state = status.value(QStringLiteral("charge_state")).toInt();
        // The status also goes out while nothing changes, so equal neighbours are merged and the
        // list holds the changes alone.
        if (reported.isEmpty() || reported.last() != state)
            reported << state;
    });

    // The station's commands run the base machine; none needs a device.
    settle();
    first->authorizeSession();
    // Runs the event loop until the last scripted value has been drawn; settle() then lets its
    // effect arrive.
    QTRY_VERIFY_WITH_TIMEOUT(next >= draws.size(), 5000);
    settle();
    first->startSession();
    first->suspendCharging();
    first->stopCharging();
    settle();

    // The rounds give 3 for ToB, 1 for ToC, 4 for the trip, 1 for the recovery, 3 for ToB and 0
    // for ToA, after the 0 from the start. The commands sent before and after the session leave no
    // entry.
    QCOMPARE(reported, (QList<int>{0, 3, 1, 4, 1, 3, 0}));
    QCOMPARE(stateName(first->getChargeState()), stateName(ChargeState::Available));
    // The base machine's own entries speak too: Available at start, Authorized on the command.
    const QStringList port1{"com.halvern.ledmanager.setOutletState(1, 0)",
                            "com.halvern.ledmanager.setOutletState(1, 9)",
                            "com.halvern.ledmanager.setOutletState(1, 3)",
                            "com.halvern.ledmanager.setOutletState(1, 1)",
                            "com.halvern.ledmanager.setOutletState(1, 4)",
                            "com.halvern.ledmanager.setOutletState(1, 1)",
                            "com.halvern.ledmanager.setOutletState(1, 3)",
                            "com.halvern.ledmanager.setOutletState(1, 0)"};
    // The calls cross the bus and may arrive late, hence the retry. The 9 from the authorization
    // reaches the LED but is absent from the reported states.
    QTRY_COMPARE(m_ledManager.control().Calls().value().filter(QStringLiteral("(1, ")), port1);
    QCOMPARE(m_ledManager.control().Calls().value().filter(QStringLiteral("(2, ")),
             QStringList{"com.halvern.ledmanager.setOutletState(2, 0)"});
    // Ends the board and the controllers while the locals their callbacks hold by reference still
    // exist. These were declared after startup and would otherwise be destroyed before it.
    startup.reset();
}

QTEST_GUILESS_MAIN(TestDemoController)
#include "tst_democontroller.moc"
