/*
 * Checks what the driver object does with a request before anything goes to a line. The tests make
 * a ModbusOcu by its bus address, call its public methods and read back the queue, the
 * charge-control word and the state. No manager or line is started, so a queued command stays
 * where it is and its place can be compared. The queue test hands the driver a fixed control-pilot
 * link through a static factory, which cleanup takes back. The settings test goes from
 * configuration files through ConfigurationManager to the encoded configuration word.
 */
#include "configurationmanager.h"
#include "ocucpmodelink.h"
#include "ocudriver.h"
#include "settingsfixture.h"

#include <QTest>

#include <cmath>
#include <memory>

using Commands = QList<OcuCommand>;
using C = OcuCommand;

namespace QTest {
// QCOMPARE picks this specialization and prints both queues as command names when they differ. The
// text is copied with qstrdup because QTest frees the result with delete[]; a pointer into the
// temporary string would dangle.
template <> char* toString(const Commands& commands)
{
    QStringList names;
    for (const OcuCommand command : commands)
        names << ocuCommandText(command);
    return qstrdup(qPrintable(names.join(QStringLiteral(", "))));
}
} // namespace QTest

namespace {
// Port 1 wants MODE_HLC, every other port MODE_NORMAL. announce() emits the signal without
// changing a mode, so the test decides when the driver hears of one and for which port.
class FixedCpModeLink : public OcuCpModeLink {
public:
    CommonTypes::CpStateMode cpStateMode(quint8 port) const override
    {
        return port == 1 ? CommonTypes::CpStateMode::MODE_HLC
                         : CommonTypes::CpStateMode::MODE_NORMAL;
    }
    void announce(quint8 port) { emit cpStateModeUpdated(port); }
};

OcuRegisterMap::ConfigurationSettings settingsWithFuse(int fuse)
{
    OcuRegisterMap::ConfigurationSettings settings;
    settings.fuseAmperes = fuse;
    return settings;
}
} // namespace

// The driver's commands and answers without a unit on the line: what each command queues, the
// charge-control word it builds, the meter's answers before any reading, and the settings that
// make up the configuration word.
class TestOcuCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void commandQueue_data();
    void commandQueue();
    void chargeCurrent_data();
    void chargeCurrent();
    void configureBoundsEarlierCurrent();
    void phaseOutputNeedsPhaseSwitchingUnit();
    void rcdSelfTestRequests();
    void meterBeforeReadings();
    void portSettings_data();
    void portSettings();
};

// The factory outlives a test, and the one that commandQueue sets captures a local variable by
// reference. It has to go before another test constructs a driver, or the lambda would write
// through a dangling reference.
void TestOcuCommands::cleanup()
{
    ModbusOcu::setCpModeLinkFactory({});
}

void TestOcuCommands::commandQueue_data()
{
    QTest::addColumn<bool>("iso15118");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<Commands>("queue");
    const auto ops = [](const char* text) {
        return QString::fromLatin1(text).split(QLatin1Char(' '));
    };
    QTest::newRow("repeated currents collapse")
        << false << ops("current current current") << Commands{C::WriteChargeControl};
    QTest::newRow("lock after unlock leaves only the lock")
        << false << ops("unlock lock") << Commands{C::Lock};
    QTest::newRow("lock goes to the head")
        << false << ops("current lock") << Commands{C::Lock, C::WriteChargeControl};
    QTest::newRow("current after another command is queued again")
        << false << ops("current rcd current")
        << Commands{C::RunRcdSelfTest, C::WriteChargeControl};
    // The lock moves ahead of the first current, which leaves that write last in the queue, and
    // the second current merges with it.
    QTest::newRow("current behind a current already last is not repeated")
        << false << ops("current lock current") << Commands{C::Lock, C::WriteChargeControl};
    QTest::newRow("configure on a fresh unit")
        << false << ops("configure")
        << Commands{C::WriteConfiguration, C::WriteChargeControl, C::ReadContactorCycleCounts};
    QTest::newRow("configure with ISO 15118")
        << true << ops("configure")
        << Commands{C::WriteConfiguration, C::WriteCpStateMode, C::WriteChargeControl,
                    C::ReadContactorCycleCounts};
    // The unlock goes ahead of the earlier current, so the charge-control write is last when
    // configure asks for one, and a single write remains.
    QTest::newRow("configure puts its write first")
        << false << ops("current unlock configure")
        << Commands{C::WriteConfiguration, C::Unlock, C::WriteChargeControl,
                    C::ReadContactorCycleCounts};
    // The charge-control write collapses only with a write that is last in the queue.
    QTest::newRow("configure twice")
        << false << ops("configure configure")
        << Commands{C::WriteConfiguration, C::WriteChargeControl, C::ReadContactorCycleCounts,
                    C::WriteChargeControl};
    QTest::newRow("self-test twice") << false << ops("rcd rcd") << Commands{C::RunRcdSelfTest};
    QTest::newRow("aborted self-test")
        << false << ops("current rcd abort") << Commands{C::WriteChargeControl};
    // The announcement brings a charge-control write along with the mode, and the repeated one
    // adds neither a second time.
    QTest::newRow("mode of the own port")
        << true << ops("mode1 mode1") << Commands{C::WriteCpStateMode, C::WriteChargeControl};
    QTest::newRow("mode of another port") << true << ops("mode2") << Commands{};
    QTest::newRow("mode without ISO 15118") << false << ops("mode1") << Commands{};
}

void TestOcuCommands::commandQueue()
{
    QFETCH(bool, iso15118);
    QFETCH(QStringList, operations);
    QFETCH(Commands, queue);
    FixedCpModeLink* link = nullptr;
    // The lambda leaves a pointer to the new link in the local variable, which the mode steps use
    // to emit the signal. QVERIFY(link) below requires that the constructor has already called the
    // factory, in the rows without ISO 15118 too. Address 81 is port 1, so mode1 concerns this
    // driver and mode2 does not.
    ModbusOcu::setCpModeLinkFactory([&link] { return link = new FixedCpModeLink; });
    ModbusOcu ocu(81, iso15118);
    QVERIFY(link);
    for (const QString& operation : std::as_const(operations)) {
        if (operation == u"current")
            QVERIFY(ocu.setChargeCurrent(16.0f));
        else if (operation == u"lock")
            ocu.lock();
        else if (operation == u"unlock")
            ocu.unlock();
        else if (operation == u"configure")
            ocu.configure(settingsWithFuse(32));
        else if (operation == u"rcd")
            ocu.queueRCDSelfTest();
        else if (operation == u"abort")
            ocu.abortQueuedRCDSelfTest();
        else if (operation == u"mode1")
            link->announce(1);
        else if (operation == u"mode2")
            link->announce(2);
        else
            QFAIL(qPrintable(operation));
    }
    QCOMPARE(ocu.queuedCommands(), queue);
}

// The word holds the current in quarter amperes, at most 255: 16 A gives 64, 63.75 A gives 255,
// and 80 A would be 320 and is held at 255. Fractions are cut: 6.1 A is 24.4 quarters and becomes
// 24. The smaller of request and fuse counts, so 32 A on a 16 A fuse gives 64.
void TestOcuCommands::chargeCurrent_data()
{
    QTest::addColumn<int>("fuse");
    QTest::addColumn<float>("amperes");
    QTest::addColumn<int>("quarters");
    QTest::newRow("6 A") << 80 << 6.0f << 24;
    QTest::newRow("16 A") << 80 << 16.0f << 64;
    QTest::newRow("32 A") << 80 << 32.0f << 128;
    QTest::newRow("63.75 A") << 80 << 63.75f << 255;
    QTest::newRow("80 A held at the field's top") << 80 << 80.0f << 255;
    QTest::newRow("6.1 A cut to a quarter") << 80 << 6.1f << 24;
    QTest::newRow("32 A on a 16 A fuse") << 16 << 32.0f << 64;
    QTest::newRow("fuse above the field") << 255 << 100.0f << 255;
    QTest::newRow("negative offers nothing") << 80 << -6.0f << 0;
    QTest::newRow("NaN offers nothing") << 80 << float(NAN) << 0;
    // The charge controller holds it to the rating it assumes without a fuse setting.
    QTest::newRow("no fuse rating, no cap of its own") << 0 << 16.0f << 64;
}

void TestOcuCommands::chargeCurrent()
{
    QFETCH(int, fuse);
    QFETCH(float, amperes);
    QFETCH(int, quarters);
    ModbusOcu ocu(81, false);
    ocu.configure(settingsWithFuse(fuse));
    QVERIFY(ocu.setChargeCurrent(amperes));
    QCOMPARE(int(ocu.chargeControlWord()), quarters);
    // The getter reports the bounded current, not the requested one: 63.75 for a request of 80 A.
    // Quarters are exact in a float, so a plain comparison will do.
    QCOMPARE(ocu.chargeCurrent(), quarters / 4.0f);
}

void TestOcuCommands::configureBoundsEarlierCurrent()
{
    // A current assigned before the fuse is known is offered within it once it is.
    ModbusOcu ocu(81, false);
    QVERIFY(ocu.setChargeCurrent(32.0f));
    // Without a configuration nothing is offered, though the request was accepted and is kept.
    QCOMPARE(int(ocu.chargeControlWord()), 0);
    ocu.configure(settingsWithFuse(20));
    QCOMPARE(int(ocu.chargeControlWord()), 80);
    // The request itself stays at 32 A: with the 20 A fuse the word was 80, and the larger fuse
    // brings back 128 without another setChargeCurrent call.
    ocu.configure(settingsWithFuse(63));
    QCOMPARE(int(ocu.chargeControlWord()), 128);
}

void TestOcuCommands::phaseOutputNeedsPhaseSwitchingUnit()
{
    // Not identified yet, so not known to switch phases.
    ModbusOcu ocu(82, false);
    QVERIFY(!ocu.setPhaseOutput(2));
    QVERIFY(ocu.queuedCommands().isEmpty());
    QCOMPARE(ocu.phaseOutput(), 0);
}

void TestOcuCommands::rcdSelfTestRequests()
{
    ModbusOcu ocu(81, false);
    QVERIFY(!ocu.rcdSelfTestPending());
    ocu.queueRCDSelfTest();
    ocu.queueRCDSelfTest();
    QVERIFY(ocu.rcdSelfTestPending());
    QCOMPARE(ocu.queuedCommands(), Commands{C::RunRcdSelfTest});
    ocu.abortQueuedRCDSelfTest();
    QVERIFY(!ocu.rcdSelfTestPending());
    QVERIFY(ocu.queuedCommands().isEmpty());
    QCOMPARE(int(ocu.rcdSelfTestResult()), 0);
}

void TestOcuCommands::meterBeforeReadings()
{
    ModbusOcu ocu(82, false);
    QCOMPARE(ocu.port(), 2);
    QCOMPARE(ocu.state(), OcuState::Unknown);
    QCOMPARE(ocu.productFamily(), OcuProductFamily::UnknownProduct);
    QCOMPARE(ocu.info(), QStringLiteral("OCU:N/A"));
    QCOMPARE(ocu.id(), QStringLiteral("ID:N/A"));
    QCOMPARE(ocu.serial(), QStringLiteral("SERIAL:N/A"));
    QCOMPARE(ocu.meterType(), EnergyMeterType::ControlUnitMeter);
    QCOMPARE(ocu.phaseSequence(), 0);
    // Values that have not been measured are NaN, so they cannot be taken for a true zero. Phase 4
    // does not exist and gets the same answer.
    QVERIFY(std::isnan(ocu.totalEnergy()));
    QVERIFY(std::isnan(ocu.current(1)));
    QVERIFY(std::isnan(ocu.voltage(3)));
    QVERIFY(std::isnan(ocu.current(4)));
    // Session energy is 0 even while the total is NaN, and a reset at that point must not turn it
    // into NaN.
    QCOMPARE(ocu.sessionEnergy(), 0.0);
    ocu.resetSessionEnergy();
    QCOMPARE(ocu.sessionEnergy(), 0.0);
    QCOMPARE(ocu.temperature(), 0.0);
    QCOMPARE(ocu.cpState(), CpState::X);
    QCOMPARE(int(ocu.cableRating()), 0);
    QVERIFY(!ocu.anyContactorClosed());
    QCOMPARE(int(ocu.contactorCycleCount(1)), 0);
    QCOMPARE(int(ocu.contactorCycleCount(2)), 0);
    QCOMPARE(ocu.unitType(), int(ModbusUnit::ControlUnit));
    ocu.setDisabled(true);
    QVERIFY(!ocu.isDisabled());
}

// The high byte of the word is the fuse rating: 0x20 is 32 A and 0x14 is 20 A. The other settings
// are in the low byte.
void TestOcuCommands::portSettings_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("chargeMode");
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("iso15118");
    // Port 1: three phases, own meter, checks, lock 3 stopping on error, socket, 32 A.
    QTest::newRow("port 1") << 1 << "iso15118" << 0x202f << true;
    // Port 2: one phase, external meter, fixed cable, lock 3 allowing charging, 20 A.
    QTest::newRow("port 2") << 2 << "only_basic" << 0x14c0 << false;
}

void TestOcuCommands::portSettings()
{
    QFETCH(int, port);
    QFETCH(QString, chargeMode);
    QFETCH(int, word);
    QFETCH(bool, iso15118);
    SettingsFixture fixture;
    QVERIFY(fixture.writePlatformConf(""));
    // Both ports are written in each row with different values, so reading the other port's keys
    // would give a different word.
    QVERIFY(fixture.writePlatformIni("[outlet]\n"
                                     "1\\phases=3\n1\\energymeter=3\n1\\contactor_check=1\n"
                                     "1\\fuse_check=1\n1\\plug_lock_engine=3\n1\\connector=3\n"
                                     "1\\fuse=32\n"
                                     "2\\phases=1\n2\\energymeter=2\n2\\contactor_check=0\n"
                                     "2\\fuse_check=0\n2\\plug_lock_engine=3\n2\\connector=2\n"
                                     "2\\fuse=20\n"));
    // The lock-error choice and the charge mode come from a second file. The mode is written for
    // the tested port alone: %1 is the port and %2 the mode.
    QVERIFY(fixture.writeVantrelIni(QStringLiteral("[outlet]\n"
                                                   "1\\allow_charging_on_lock_error=0\n"
                                                   "2\\allow_charging_on_lock_error=1\n"
                                                   "%1\\charge_mode_priority=%2\n")
                                        .arg(port)
                                        .arg(chargeMode)
                                        .toLatin1()));
    const ConfigurationManager configuration;
    QCOMPARE(
        int(OcuRegisterMap::encodeConfiguration(ModbusOcu::portConfiguration(configuration, port))),
        word);
    QCOMPARE(ModbusOcu::portUsesIso15118(configuration, port), iso15118);
}

QTEST_GUILESS_MAIN(TestOcuCommands)
#include "tst_ocucommands.moc"
