#include "capturedlog.h"
#include "led.h"
#include "modbusmanager.h"
#include "ocudriver.h"
#include "ocusimfixture.h"
#include "platformocubased.h"
#include "testbus.h"

#include <QTest>

// The control-unit platform: its port count from the settings, and its answers over the
// control-unit simulator's units.
class TestPlatformOcuBased : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void portCount_data();
    void portCount();
    void answersThroughTheUnits();

private:
    TestBus m_bus;
    OcuSimFixture m_sim;
};

void TestPlatformOcuBased::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorOutput()));
    ModbusOcu::installModbusFactory();
    OcuSimFixture::shortenDriverTimings();
}

void TestPlatformOcuBased::cleanupTestCase()
{
    // The manager joins its reader thread before its units go.
    delete ModbusManager::instance();
}

void TestPlatformOcuBased::portCount_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("warning");
    QTest::newRow("one") << "1" << 1 << QString();
    QTest::newRow("three are two") << "3" << 2 << QString();
    QTest::newRow("none")
        << "0" << 0 << "<4>[platform.ocu] PlatformOcuBased incorrect controller/port amount:  0";
    QTest::newRow("negative") << "-1" << 0
                              << "<4>[platform.ocu] PlatformOcuBased incorrect controller/port "
                                 "amount:  -1";
}

void TestPlatformOcuBased::portCount()
{
    QFETCH(QString, size);
    QFETCH(int, ports);
    QFETCH(QString, warning);
    m_sim.useSettings({QStringLiteral("outlet/size=") + size});
    CapturedLog log;
    PlatformOcuBased board;
    QCOMPARE(board.portCount(), ports);
    QCOMPARE(log.matching(QStringLiteral("[platform.ocu]")),
             warning.isEmpty() ? QStringList{} : QStringList{warning});
    // Without a port nothing is looked up, and the board still comes up.
    if (ports == 0) {
        QVERIFY(board.setup());
        QVERIFY(!board.led(1));
    }
}

void TestPlatformOcuBased::answersThroughTheUnits()
{
    m_sim.useSettings({QStringLiteral("outlet/size=2")});
    CapturedLog log;
    PlatformOcuBased board;
    // No LED before the units are there.
    QVERIFY(!board.led(1));
    QVERIFY(board.setup());
    QCOMPARE(log.count(QStringLiteral("<6>[platform.ocu] setup")), 1);
    // Re-announced on the reader thread; the test takes them on its own.
    QStringList reports;
    connect(&board, &PlatformDriver::gotCpStateChanged, this,
            [&](int port, CpState state, float volts) {
                reports << QStringLiteral("%1:%2:%3").arg(port).arg(cpStateText(state)).arg(volts);
            });
    ModbusManager::instance()->start();
    ModbusOcu* unit = board.ocu(1);
    QVERIFY(unit && board.ocu(2) && !board.ocu(3) && !board.ocu(0));
    QTRY_VERIFY_WITH_TIMEOUT(unit->state() == OcuState::Application &&
                                 board.ocu(2)->state() == OcuState::Application,
                             10000);

    QVERIFY(board.led(1) && board.led(2));
    QCOMPARE(board.led(2)->port(), 2);
    QVERIFY(!board.led(0) && !board.led(3));
    QVERIFY(board.cpState(1) == CpState::A);
    QVERIFY(board.cpState(3) == CpState::X);
    QVERIFY(!board.energyMeter(1));
    QVERIFY(!board.isFuseOk(3));
    // The unit switches its contactor itself; the controller's check must find no mismatch.
    board.setContactor(1, false);
    QVERIFY(board.contactorFeedback(1) && board.contactorDemand(1));
    QVERIFY(board.setResetLine(1, false));
    QVERIFY(!board.isMcuTimedOut());
    // A unit without phase switching refuses the command and sends nothing.
    QVERIFY(!board.setPhaseOutput(1, 3));
    QVERIFY(!board.setPhaseOutput(0, 3));

    QVERIFY(m_sim.set(1, "FuseFeedback", true));
    QTRY_VERIFY(board.isFuseOk(1));

    // Every report of every unit is re-announced as it came, the first ones included.
    QTRY_COMPARE(reports.size(), 2);
    reports.clear();
    QVERIFY(m_sim.set(2, "CpState", 1));
    QTRY_COMPARE(reports, QStringList{QStringLiteral("2:B:9")});
    QVERIFY(m_sim.set(2, "CpState", 0));
    QTRY_COMPARE(reports.size(), 2);

    QTRY_VERIFY(unit->queuedCommands().isEmpty());
    QVERIFY(!board.setChargeCurrent(0, 16.0f));
    QVERIFY(unit->queuedCommands().isEmpty() && board.ocu(2)->queuedCommands().isEmpty());
    QVERIFY(m_sim.clearCalls());
    QVERIFY(board.setChargeCurrent(1, 6.0f));
    // In quarter amperes.
    QTRY_VERIFY(m_sim.calls().contains(QStringLiteral("modbus.WriteSingleRegister(81, 256, 24)")));
}

QTEST_GUILESS_MAIN(TestPlatformOcuBased)
#include "tst_platformocubased.moc"
