/*
 * Runs the driver in a ModbusManager against a simulated unit and judges it from outside: by the
 * frames the simulator recorded, the signals that arrive in SignalLog and the captured log lines.
 * init links the simulated line below a temporary root before startDriver builds the manager, so a
 * test can preset registers that the first identification will read. The usual course is then to
 * wait for settled(), clear the recorded frames, change a register or call the driver, and await
 * the effect. The driver keeps polling meanwhile, so the waits have limits, and cleanup stops the
 * manager before the simulator.
 */
#include "capturedlog.h"
#include "modbuscontextqueue.h"
#include "modbusmanager.h"
#include "nullmeter.h"
#include "ocucpmodelink.h"
#include "ocudriver.h"
#include "ocusimline.h"
#include "ocusimnames.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

using Settings = OcuRegisterMap::ConfigurationSettings;
using Mode = CommonTypes::CpStateMode;

namespace {
// Port 1 is the unit at Modbus address 81, the address that read(), write() and ExceptionStatus
// have fixed in their texts.
constexpr int Port = 1;
// Three phases, own meter, both checks, lock drive 3 stopping on lock errors, a socket, 32 A.
constexpr int ConfigurationWord = 0x202f;

// With the default fuse these settings encode to ConfigurationWord. Another fuse rating changes
// the word, so a test that passes one cannot compare the configuration write with that constant.
Settings socketOutlet(int fuse = 32)
{
    Settings settings;
    settings.phases = 3;
    settings.energyMeterType = OcuRegisterMap::OwnMeterType;
    settings.contactorCheck = true;
    settings.fuseCheck = true;
    settings.plugLockEngine = 3;
    settings.connectorType = 3;
    settings.fuseAmperes = fuse;
    return settings;
}

// Gives the text under which the simulator records a register read, so that frames can be compared
// as strings: read(512, 7) is modbus.ReadHoldingRegisters(81, 512, 7). Address and count are
// decimal, and a read of the same address with another count is a different frame.
QString read(int address, int count = 1)
{
    return QStringLiteral("modbus.ReadHoldingRegisters(81, %1, %2)").arg(address).arg(count);
}

QString write(int address, int value)
{
    return QStringLiteral("modbus.WriteSingleRegister(81, %1, %2)").arg(address).arg(value);
}

const QString ExceptionStatus = QStringLiteral("modbus.ReadExceptionStatus(81)");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Keeps a mode for each port; a port without a request is MODE_NORMAL. The signal carries just the
// port, so its receiver has to fetch the mode through cpStateMode.
class SwitchableCpModeLink : public OcuCpModeLink {
public:
    CommonTypes::CpStateMode cpStateMode(quint8 port) const override
    {
        return m_modes.value(port, Mode::MODE_NORMAL);
    }
    void request(quint8 port, Mode mode)
    {
        // Stored before the signal goes out: a slot that runs at once and asks for the mode must
        // get the new one.
        m_modes.insert(port, mode);
        emit cpStateModeUpdated(port);
    }

private:
    QMap<quint8, Mode> m_modes;
};

// An outlet meter on the external line, as the current feed reads it.
class FeedMeter : public NullMeter {
public:
    double current(int phase) const override
    {
        // Phase 2 has no reading, which lets currentFeed see what the driver sends for NaN. Phases
        // outside 1 to 3 give NaN as well, without touching the array.
        static const double Currents[] = {16.25, std::nan(""), 10.0};
        return phase >= 1 && phase <= 3 ? Currents[phase - 1] : std::nan("");
    }
};

// The driver's signals as they reach the main thread, one text each.
class SignalLog : public QObject {
public:
    // Each connection has this object as its context, so a signal emitted on another thread is
    // queued and its lambda runs in the main thread. The entries therefore need no lock, but such
    // signals arrive only while the test runs its event loop, as in qWait and the QTRY macros.
    explicit SignalLog(ModbusOcu* ocu)
    {
        connect(ocu, &ModbusOcu::gotNewCpState, this, [this](int port, CpState state, float volts) {
            add(QStringLiteral("gotNewCpState(%1, %2, %3)")
                    .arg(port)
                    .arg(cpStateText(state))
                    .arg(volts));
        });
        connect(ocu, &ModbusOcu::gotError, this, [this](int port, OcuErrorCode code) {
            add(QStringLiteral("gotError(%1, %2)").arg(port).arg(OcuErrors::text(code)));
        });
        connect(ocu, &ModbusOcu::cableConnected, this,
                [this](int port) { add(QStringLiteral("cableConnected(%1)").arg(port)); });
        connect(ocu, &ModbusOcu::cableRemoved, this,
                [this](int port) { add(QStringLiteral("cableRemoved(%1)").arg(port)); });
        connect(ocu, &ModbusOcu::stateChanged, this, [this](int port, OcuState state) {
            add(QStringLiteral("stateChanged(%1, %2)").arg(port).arg(ocuStateText(state)));
        });
        connect(ocu, &ModbusOcu::contactorFeedbackChanged, this,
                [this](int port, Phase phase, bool state) {
                    add(QStringLiteral("contactorFeedbackChanged(%1, L%2, %3)")
                            .arg(port)
                            .arg(int(phase))
                            .arg(boolText(state)));
                });
        connect(ocu, &ModbusOcu::fuseFeedbackChanged, this, [this](int port, bool state) {
            add(QStringLiteral("fuseFeedbackChanged(%1, %2)").arg(port).arg(boolText(state)));
        });
        connect(ocu, &ModbusOcu::lockFeedbackChanged, this, [this](int port, bool state) {
            add(QStringLiteral("lockFeedbackChanged(%1, %2)").arg(port).arg(boolText(state)));
        });
        connect(ocu, &ModbusOcu::firmwareUpdateFailed, this,
                [this](int port) { add(QStringLiteral("firmwareUpdateFailed(%1)").arg(port)); });
        connect(ocu, &ModbusOcu::newReading, this, [this] { add(QStringLiteral("newReading()")); });
        connect(ocu, &ModbusOcu::ocuRevisionUpdated, this, [this](int port, int revision) {
            add(QStringLiteral("ocuRevisionUpdated(%1, %2)").arg(port).arg(revision));
        });
    }

    QStringList entries;
    qsizetype count(const QString& entry) const { return entries.count(entry); }
    QStringList matching(const QString& part) const { return entries.filter(part); }

private:
    void add(const QString& entry) { entries << entry; }
};
} // namespace

// The control-unit driver on a real Modbus channel against the control-unit simulator (its
// units and line run in the test's process, so that nothing is forked under a thread checker):
// identification and start-up handshake, resets, going offline and coming back, the traffic of
// a quiet unit, the signals of register changes, the commands and their queue, the RCD
// self-test, the control-pilot mode, the boot loader, the current feed and the measurements.
class TestOcuDriver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void identifiesAndHandshakes();
    void resetIsAcknowledgedAndReconfigured();
    void goesOfflineAndComesBack();
    void quietUnitGetsOneStatusRequestPerTurn();
    void registerChangeSignalsOnce_data();
    void registerChangeSignalsOnce();
    void errorsSignalAgainAfterCpChange();
    void cableRatingChanges();
    void lostAnswerKeepsEvent_data();
    void lostAnswerKeepsEvent();
    void fastStateChangeResendsCurrent();
    void chargeCurrentReachesUnit_data();
    void chargeCurrentReachesUnit();
    void queuedCommandsCollapse();
    void stopAndUnlockStayPending();
    void unlockWaitsForTheContactor();
    void phaseOutputOnSwitchingUnit();
    void rcdSelfTest_data();
    void rcdSelfTest();
    void cpStateModeFollowsLink();
    void bootloaderStartsValidApplication();
    void currentFeed();
    void measurementsAndCounts();
    void energyReadWithSessionChange_data();
    void energyReadWithSessionChange();

private:
    bool set(const char* name, const QVariant& value, int port = Port);
    QStringList calls();
    bool clearCalls();
    // Builds the manager with the unit of port 1, configures it and starts the line.
    void startDriver(const Settings& settings, bool iso15118 = false);
    // Started, handshake done and every command sent.
    bool settled();
    void pauseLine();
    void resumeLine();

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<SimulatedLine> m_sim;
    std::unique_ptr<CapturedLog> m_log;
    std::unique_ptr<ModbusManager> m_manager;
    std::unique_ptr<SignalLog> m_signals;
    // Set by startDriver and not owned here. Both point to objects that the factories made for the
    // manager and the driver, so they must not be used once m_manager is reset.
    ModbusOcu* m_ocu = nullptr;
    SwitchableCpModeLink* m_link = nullptr;
};

void TestOcuDriver::initTestCase()
{
    // The setting is static and holds for the whole run. The waits in the tests are chosen to fit
    // it: going offline after 2 s is awaited for up to 8 s, and the retry every 3 s is watched for
    // 4 s.
    ModbusOcu::Timing timing;
    timing.communicationTimeoutMs = 2000;
    timing.offlineRetryMs = 3000;
    timing.restartWaitMs = 300;
    ModbusOcu::setTiming(timing);
    ModbusContextQueue::setReopenInterval(100);
}

void TestOcuDriver::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_sim = std::make_unique<SimulatedLine>(m_root->path());
    QVERIFY2(m_sim->failure().isEmpty(), qPrintable(m_sim->failure()));
    // The line is opened where the simulator linked it.
    qputenv("VT_ROOT", m_root->path().toLocal8Bit());
    m_log = std::make_unique<CapturedLog>();
}

void TestOcuDriver::cleanup()
{
    // The manager goes first: until then its line may still poll the simulator, emit signals and
    // write to the log, all of which are taken down after it. The temporary directory goes last
    // because the line's link lies in it.
    m_manager.reset();
    m_signals.reset();
    m_ocu = nullptr;
    m_link = nullptr;
    // Both factories are static and would otherwise serve the next test; the link factory also
    // captures this object.
    ModbusManager::setOcuFactory({});
    ModbusOcu::setCpModeLinkFactory({});
    m_log.reset();
    m_sim.reset();
    m_root.reset();
}

bool TestOcuDriver::set(const char* name, const QVariant& value, int port)
{
    const QString failure = m_sim->set(port, name, value);
    if (!failure.isEmpty())
        qWarning() << failure;
    return failure.isEmpty();
}

// A copy of what has been recorded so far. The line keeps running, so a test that makes several
// checks on one sequence takes the list once and works on that.
QStringList TestOcuDriver::calls()
{
    return m_sim->calls();
}

bool TestOcuDriver::clearCalls()
{
    m_sim->clearCalls();
    return true;
}

void TestOcuDriver::startDriver(const Settings& settings, bool iso15118)
{
    // Both factories must be set before the manager is built, as the unit comes from the one and
    // its link from the other.
    ModbusOcu::setCpModeLinkFactory([this] { return m_link = new SwitchableCpModeLink; });
    ModbusManager::setOcuFactory([iso15118](const ModbusPath& path) -> ModbusUnit* {
        return new ModbusOcu(path.address, iso15118);
    });
    ModbusManager::Requirements requirements;
    requirements.ocuUnits = {{Modbus::Internal, quint8(81)}};
    m_manager = std::make_unique<ModbusManager>(requirements);
    m_ocu = dynamic_cast<ModbusOcu*>(m_manager->getOcu({Modbus::Internal, 81}));
    QVERIFY(m_ocu);
    // Connected and configured before the line starts: the signals of the first turn are not
    // missed, and the configuration is already queued when the unit is identified.
    m_signals = std::make_unique<SignalLog>(m_ocu);
    m_ocu->configure(settings);
    m_manager->start();
}

bool TestOcuDriver::settled()
{
    // The signal log keeps its entries, so after the first handshake this part waits for the queue
    // alone. A test that needs a second handshake must count the Application signal itself, as
    // goesOfflineAndComesBack does.
    const bool empty = QTest::qWaitFor(
        [this] {
            return m_signals->count(QStringLiteral("stateChanged(1, Application)")) > 0 &&
                   m_ocu->queuedCommands().isEmpty();
        },
        5000);
    // The last command leaves the queue before it is carried out; two more turns and it is done.
    const quint64 turns = m_ocu->pollingTurns();
    return empty && QTest::qWaitFor([&] { return m_ocu->pollingTurns() >= turns + 2; }, 5000);
}

void TestOcuDriver::pauseLine()
{
    ModbusContextQueue* line = m_manager->queue(Modbus::Internal);
    // A turn may still be under way after pause(), hence the wait. Once the line is idle, commands
    // can be queued or the queue read without one leaving it in between.
    line->pause();
    QVERIFY(line->waitUntilIdle(4000));
}

void TestOcuDriver::resumeLine()
{
    m_manager->queue(Modbus::Internal)->resume();
}

void TestOcuDriver::identifiesAndHandshakes()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    // Register 768 is read later than the frames in the list below, so once it has been recorded
    // the whole list is there.
    QTRY_VERIFY(calls().contains(read(768, 2)));

    // The first turn: identification, the status byte with everything to read (the unit
    // powered up), the start-up handshake, the queued configuration and the measurements.
    const QStringList firstTurn = {
        read(2),
        ExceptionStatus,
        read(6),
        write(6, 0x0400),
        write(6, 0x8000),
        write(257, ConfigurationWord),
        read(5),
        write(256, 0),
        read(256),
        read(259),
        read(258),
        // The first control-pilot state comes with the counter of its moment.
        read(512, 7),
        read(519, 2),
        read(264),
        read(5),
        read(1),
        read(8, 8),
        read(4),
        read(19),
        read(20, 4),
        write(257, ConfigurationWord),
        read(5),
        read(258),
        read(260, 4),
        read(3),
        read(16),
        write(257, ConfigurationWord),
        read(5),
        read(512, 7),
        read(519, 2),
        read(260, 4),
        ExceptionStatus,
    };
    // The head of the log is compared frame by frame. What follows it depends on how many turns
    // have passed by now.
    const QStringList frames = calls();
    QCOMPARE(frames.mid(0, firstTurn.size()), firstTurn);

    // The order counts: the first reading and the control-pilot state are out before the change to
    // Application, so a listener to that signal can already have them.
    QCOMPARE(m_signals->entries.mid(0, 4),
             (QStringList{QStringLiteral("newReading()"), QStringLiteral("gotNewCpState(1, A, 12)"),
                          QStringLiteral("stateChanged(1, Application)"),
                          QStringLiteral("ocuRevisionUpdated(1, 3)")}));
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] useContext OCU Device Detected")), 1);
    QCOMPARE(m_log->count(QStringLiteral("<4>[meter.ocu.81] _readResetStatus reason: PowerOn")), 1);
    QCOMPARE(m_ocu->state(), OcuState::Application);
    QCOMPARE(m_ocu->productFamily(), OcuProductFamily::Metering);
    QCOMPARE(m_ocu->serialNumber(), QStringLiteral("QLB000000000001"));
    QCOMPARE(m_ocu->info(), QStringLiteral("OCU:QLB000000000001"));
    QCOMPARE(m_ocu->runningVersion().toString(), QStringLiteral("v1.5.7-gabc1234"));
    QCOMPARE(int(m_ocu->hardwareRevision()), 3);
    QCOMPARE(m_ocu->rcdType(), RcdType::VAC_N4641_X900);
    QCOMPARE(m_ocu->firmwareUpdateState(), FirmwareUpdateState::Idle);
    QCOMPARE(m_ocu->temperature(), 25.0);
    QCOMPARE(m_ocu->cpState(), CpState::A);
}

void TestOcuDriver::resetIsAcknowledgedAndReconfigured()
{
    startDriver(socketOutlet(), true);
    QVERIFY(settled());
    m_link->request(Port, Mode::MODE_HLC);
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QVERIFY(clearCalls());

    // A watchdog reset: the unit forgot its configuration, mode and current.
    QVERIFY(set("ResetStatus", 0x2000));
    QTRY_VERIFY(
        m_log->count(QStringLiteral("<4>[meter.ocu.81] _readResetStatus reason: WatchDog")) == 1);
    // The read-back that ends the sequence, not one of an earlier turn.
    QTRY_VERIFY(calls().indexOf(read(6)) > 0 &&
                calls().indexOf(read(256), calls().indexOf(read(6))) > 0);
    const QStringList frames = calls();
    const qsizetype at = frames.indexOf(read(6));
    // From the read that finds the reset to the read-back of the current: the cause 0x2000 is
    // written back, 0x8000 follows, and then the configuration, mode 1 and 16 A (64 quarters) are
    // sent from what the driver remembers. The test does not ask for them again.
    QCOMPARE(frames.mid(at, 8), (QStringList{
                                    read(6),
                                    write(6, 0x2000),
                                    write(6, 0x8000),
                                    write(257, ConfigurationWord),
                                    read(5),
                                    write(773, 1),
                                    write(256, 64),
                                    read(256),
                                }));
    // The application kept running: no new handshake.
    QCOMPARE(m_signals->count(QStringLiteral("stateChanged(1, Application)")), 1);
}

void TestOcuDriver::goesOfflineAndComesBack()
{
    startDriver(socketOutlet());
    QVERIFY(settled());

    // The line stays open and the unit just stops answering, so it is the communication timeout of
    // 2 s that takes the driver offline.
    QVERIFY(set("Answering", false));
    QTRY_COMPARE_WITH_TIMEOUT(m_signals->count(QStringLiteral("stateChanged(1, Offline)")), 1,
                              8000);
    QCOMPARE(m_log->count(QStringLiteral("<4>[meter.ocu.81] _setOffline setting OCU state to "
                                         "offline")),
             1);
    QCOMPARE(m_ocu->state(), OcuState::Offline);

    // Offline, only the identification is tried, once per retry period (three attempts each).
    QVERIFY(clearCalls());
    QTest::qWait(4000);
    const QStringList offline = calls();
    // With a retry every 3 s, a wait of 4 s holds one or two tries. At three attempts each that is
    // 3 to 6 frames.
    QVERIFY2(offline.size() >= 3 && offline.size() <= 6, qPrintable(offline.join(u'\n')));
    QCOMPARE(offline.count(read(2)), offline.size());
    QCOMPARE(m_signals->count(QStringLiteral("stateChanged(1, Offline)")), 1);

    // Back: identified again with a new handshake, but detected only once in the driver's life.
    QVERIFY(set("Answering", true));
    QTRY_COMPARE_WITH_TIMEOUT(m_signals->count(QStringLiteral("stateChanged(1, Application)")), 2,
                              6000);
    QTRY_VERIFY(calls().contains(read(8, 8)));
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] useContext OCU Device Detected")), 1);
    QCOMPARE(m_ocu->state(), OcuState::Application);
}

void TestOcuDriver::quietUnitGetsOneStatusRequestPerTurn()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    QTRY_VERIFY(calls().contains(read(768, 2)));
    QTest::qWait(100);

    QVERIFY(clearCalls());
    const quint64 turnsBefore = m_ocu->pollingTurns();
    QTest::qWait(1500);
    const quint64 turns = m_ocu->pollingTurns() - turnsBefore;
    const QStringList frames = calls();

    const qsizetype statusRequests = frames.count(ExceptionStatus);
    QVERIFY2(statusRequests > 10, qPrintable(QString::number(statusRequests)));
    // The turn counter and the recorded frames are not read at the same instant, so a turn at
    // either end may be counted on one side and not on the other. A difference of two is allowed
    // for that.
    QVERIFY2(qAbs(qint64(turns) - qint64(statusRequests)) <= 2,
             qPrintable(QStringLiteral("%1 turns, %2 requests").arg(turns).arg(statusRequests)));
    // Besides the status byte only the measurement blocks, at most once per period.
    for (const QString& block : {read(512, 7), read(519, 2), read(260, 4)})
        QVERIFY(frames.count(block) <= 2);
    // The sum has to account for every frame: a read or write of another kind makes the total
    // larger and fails the test.
    const qsizetype measurementFrames =
        frames.count(read(512, 7)) + frames.count(read(519, 2)) + frames.count(read(260, 4));
    QCOMPARE(statusRequests + measurementFrames, frames.size());
}

void TestOcuDriver::registerChangeSignalsOnce_data()
{
    QTest::addColumn<bool>("fixedCable");
    QTest::addColumn<QVariantMap>("presets");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");
    QTest::newRow("vehicle in B") << false << QVariantMap{{"CpState", 1}}
                                  << "gotNewCpState(1, B, 9)" << 1;
    QTest::newRow("cable plugged")
        << false << QVariantMap{{"CableRating", 32}} << "cableConnected(1)" << 1;
    // With a fixed cable a rating says nothing about a plug, so the preset of the row before must
    // give no signal here.
    QTest::newRow("fixed cable reports no plug")
        << true << QVariantMap{{"CableRating", 32}} << "cableConnected(1)" << 0;
    // The bit is left set in the register while the driver polls on. One signal is expected for
    // the change, not one for each turn.
    QTest::newRow("error stays active") << false << QVariantMap{{"ChargeErrorStatus", 0x4000}}
                                        << "gotError(1, VacTriggeredAC)" << 1;
    QTest::newRow("register bit 3 is the meter")
        << false << QVariantMap{{"ChargeErrorStatus", 0x0008}} << "gotError(1, EnergyMeter)" << 1;
    QTest::newRow("fuse feedback")
        << false << QVariantMap{{"FuseFeedback", true}} << "fuseFeedbackChanged(1, true)" << 1;
    QTest::newRow("lock feedback")
        << false << QVariantMap{{"LockFeedback", true}} << "lockFeedbackChanged(1, true)" << 1;
    // The map is walked in key order, so AutoContactor is switched off before ContactorL2 is set.
    QTest::newRow("welded L2 contact")
        << false << QVariantMap{{"AutoContactor", false}, {"ContactorL2", true}}
        << "contactorFeedbackChanged(1, L2, true)" << 1;
}

void TestOcuDriver::registerChangeSignalsOnce()
{
    QFETCH(bool, fixedCable);
    QFETCH(QVariantMap, presets);
    QFETCH(QString, expected);
    QFETCH(int, count);
    Settings settings = socketOutlet();
    if (fixedCable)
        settings.connectorType = OcuRegisterMap::FixedCableConnector;
    startDriver(settings);
    QVERIFY(settled());
    const qsizetype before = m_signals->entries.size();

    for (auto it = presets.cbegin(); it != presets.cend(); ++it)
        QVERIFY(set(qPrintable(it.key()), it.value()));
    if (count > 0)
        QTRY_COMPARE(m_signals->count(expected), count);
    // The register stays as it is: nothing more comes.
    QTest::qWait(300);
    QCOMPARE(m_signals->count(expected), count);
    // Readings come with their period and with a change of the vehicle's state.
    QStringList changes = m_signals->entries.mid(before);
    changes.removeAll(QStringLiteral("newReading()"));
    QCOMPARE(changes, count ? QStringList{expected} : QStringList{});
}

void TestOcuDriver::errorsSignalAgainAfterCpChange()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    const QString error = QStringLiteral("gotError(1, VacTriggeredAC)");
    QVERIFY(set("ChargeErrorStatus", 0x4000));
    QTRY_COMPARE(m_signals->count(error), 1);

    // In F the same error is not signalled again.
    QVERIFY(set("CpState", 5));
    // 0xc000 is the earlier 0x4000 plus 0x8000. The signal for the new bit proves that the driver
    // has read the register again, and the count after it shows that the old bit stayed quiet.
    QVERIFY(set("ChargeErrorStatus", 0xc000));
    QTRY_COMPARE(m_signals->count(QStringLiteral("gotError(1, VacTriggeredDC)")), 1);
    QCOMPARE(m_signals->count(error), 1);

    // Out of F the reported errors are forgotten: the next read reports it anew.
    QVERIFY(set("CpState", 0));
    // State A was also signalled at the start, hence the count of 2. Waiting for it makes sure
    // that the driver has left F before the register changes again.
    QTRY_COMPARE(m_signals->count(QStringLiteral("gotNewCpState(1, A, 12)")), 2);
    QVERIFY(set("ChargeErrorStatus", 0x4000));
    QTRY_COMPARE(m_signals->count(error), 2);
}

void TestOcuDriver::cableRatingChanges()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    QVERIFY(set("CableRating", 20));
    QTRY_COMPARE(m_signals->count(QStringLiteral("cableConnected(1)")), 1);

    // Another valid rating is no new cable.
    QVERIFY(set("CableRating", 32));
    QTRY_COMPARE(m_ocu->cableRating(), quint16(32));
    QTRY_COMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _readChargeControllerStatus cable "
                                             "rating changed to:  32 A.")),
                 1);
    QVERIFY(set("CableRating", 0));
    QTRY_COMPARE(m_signals->count(QStringLiteral("cableRemoved(1)")), 1);
    // One connection and one removal in all: the step from 20 to 32 A changed the rating and the
    // log, not the plug state.
    QCOMPARE(m_signals->matching(QStringLiteral("cable")),
             (QStringList{QStringLiteral("cableConnected(1)"), QStringLiteral("cableRemoved(1)")}));
}

void TestOcuDriver::lostAnswerKeepsEvent_data()
{
    // A comma-separated list in which each entry takes away one answer: events stands for the
    // status request, a number for a read of that register.
    QTest::addColumn<QString>("lose");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    // A signal or a log line, seen once.
    QTest::addColumn<QString>("expected");

    const QString cable = QStringLiteral("cableConnected(1)");
    QTest::newRow("status answer")
        << "events" << QByteArray("CableRating") << QVariant(20) << cable;
    // Every attempt of the register's read.
    QTest::newRow("register answers")
        << "258,258,258" << QByteArray("CableRating") << QVariant(20) << cable;
    // Two different losses: the answer that tells of the change, then one of the three attempts at
    // the register.
    QTest::newRow("both") << "events,258" << QByteArray("CableRating") << QVariant(20) << cable;
    QTest::newRow("error status answer")
        << "events" << QByteArray("ChargeErrorStatus") << QVariant(0x4000)
        << QStringLiteral("gotError(1, VacTriggeredAC)");
    QTest::newRow("reset report") << "events" << QByteArray("ResetStatus") << QVariant(0x2000)
                                  << QStringLiteral(
                                         "<4>[meter.ocu.81] _readResetStatus reason: WatchDog");
}

// The unit clears its events as it answers: an answer lost on the line must not lose the
// change it told of.
void TestOcuDriver::lostAnswerKeepsEvent()
{
    QFETCH(QString, lose);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);

    startDriver(socketOutlet());
    QVERIFY(settled());
    // Armed before the change, so no answer that tells of it can slip through first.
    QVERIFY(set("LoseAnswers", lose));
    QVERIFY(set(property.constData(), value));
    // The expected text is either a signal or a log line, and adding the two counts lets one check
    // serve both.
    const auto seen = [&] {
        return m_signals->count(expected) + m_log->count(expected);
    };
    QTRY_COMPARE(seen(), 1);
    QTest::qWait(300);
    QCOMPARE(seen(), 1);
}

void TestOcuDriver::fastStateChangeResendsCurrent()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    QVERIFY(set("CpState", 1));
    QTRY_COMPARE(m_signals->count(QStringLiteral("gotNewCpState(1, B, 9)")), 1);
    // State B has to be dealt with and the queue empty before the frames are cleared, or a current
    // write from this change could pass for the resend.
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QVERIFY(clearCalls());

    // The unit saw a state it could not show: the current is offered again.
    QVERIFY(set("FastStateChange", true));
    QTRY_VERIFY(calls().contains(write(256, 64)));
    QCOMPARE(m_log->count(QStringLiteral("<4>[meter.ocu.81] _readChargeControllerStatus OCU "
                                         "indicated that it has read a fast state change!")),
             1);
    QCOMPARE(m_signals->count(QStringLiteral("gotNewCpState(1, B, 9)")), 1);
}

void TestOcuDriver::chargeCurrentReachesUnit_data()
{
    QTest::addColumn<float>("amperes");
    QTest::addColumn<int>("quarters");
    QTest::newRow("6 A") << 6.0f << 24;
    QTest::newRow("32 A") << 32.0f << 128;
    QTest::newRow("63.75 A") << 63.75f << 255;
    QTest::newRow("80 A") << 80.0f << 255;
}

void TestOcuDriver::chargeCurrentReachesUnit()
{
    QFETCH(float, amperes);
    QFETCH(int, quarters);
    // A fuse of 80 A keeps the fuse limit out of the way: 80 A is 320 quarters, and it is the
    // field's top of 255 that bounds it.
    startDriver(socketOutlet(80));
    QVERIFY(settled());
    QVERIFY(clearCalls());
    QVERIFY(m_ocu->setChargeCurrent(amperes));
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QTRY_VERIFY(calls().contains(read(256)));
    const QStringList frames = calls();
    QCOMPARE(frames.filter(QStringLiteral("WriteSingleRegister(81, 256,")),
             QStringList{write(256, quarters)});
    QCOMPARE(frames.indexOf(read(256)), frames.indexOf(write(256, quarters)) + 1);
}

void TestOcuDriver::queuedCommandsCollapse()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    // All five requests are made while the line stands still. On a running line the 10 A could be
    // sent before the 16 A replaces it.
    pauseLine();
    QVERIFY(m_ocu->setChargeCurrent(10.0f));
    QVERIFY(m_ocu->setChargeCurrent(12.0f));
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    m_ocu->unlock();
    m_ocu->lock();
    QVERIFY(clearCalls());
    resumeLine();
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QTRY_VERIFY(calls().contains(read(256)));

    const QStringList frames = calls();
    // 16 A is 64 quarters in register 256. The 64 in register 7 below is the lock command; that
    // the numbers are equal is chance.
    QCOMPARE(frames.filter(QStringLiteral("WriteSingleRegister(81, 256,")),
             QStringList{write(256, 64)});
    QCOMPARE(frames.filter(QStringLiteral("WriteSingleRegister(81, 7,")),
             QStringList{write(7, 64)});
    // The lock went first, one command per turn.
    const qsizetype lockAt = frames.indexOf(write(7, 64));
    const qsizetype currentAt = frames.indexOf(write(256, 64));
    QVERIFY(lockAt >= 0 && lockAt < currentAt);
    // Exactly one status request between the two writes means that they were sent in neighbouring
    // turns.
    QCOMPARE(frames.mid(lockAt, currentAt - lockAt).count(ExceptionStatus), 1);
    QTRY_COMPARE(m_signals->count(QStringLiteral("lockFeedbackChanged(1, true)")), 1);
}

void TestOcuDriver::stopAndUnlockStayPending()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    m_ocu->lock();
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QTRY_VERIFY(m_ocu->lockFeedback());

    // The unit stops taking writes: the stop and the unlock are tried at every turn.
    QVERIFY(set("RefusedWrites", QStringLiteral("256,7")));
    QVERIFY(clearCalls());
    QVERIFY(m_ocu->setChargeCurrent(0.0f));
    m_ocu->unlock();
    // A refused write is attempted three times in a turn, so six of each mean at least two turns.
    QTRY_VERIFY(calls().count(write(256, 0)) >= 6 && calls().count(write(7, 32)) >= 6);
    // Between turns both are still queued.
    pauseLine();
    // Read with the line idle, because a command being carried out has already left the queue and
    // would be missing from the list.
    QList<OcuCommand> pending = m_ocu->queuedCommands();
    std::sort(pending.begin(), pending.end());
    // Done before the comparison, which returns from the test when it fails and would leave the
    // line paused.
    resumeLine();
    QCOMPARE(pending, (QList<OcuCommand>{OcuCommand::WriteChargeControl, OcuCommand::Unlock}));

    QVERIFY(set("RefusedWrites", QString()));
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QTRY_COMPARE(m_signals->count(QStringLiteral("lockFeedbackChanged(1, false)")), 1);
    QVERIFY(!m_ocu->lockFeedback());

    // A raise that fails is given up: the next request or reset sends the current again.
    QVERIFY(set("RefusedWrites", QStringLiteral("256")));
    QVERIFY(clearCalls());
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    // These are the three attempts of one turn. The wait and the second count below show that no
    // later turn tries again, unlike the stop to 0 A above.
    QTRY_VERIFY(calls().count(write(256, 64)) == 3);
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QTest::qWait(200);
    QCOMPARE(calls().count(write(256, 64)), 3);
    QVERIFY(m_log->count(QStringLiteral("<4>[meter.ocu.81] _writeRegister Could not write "
                                        "register ChargeControl (0x100) - modbus error:  "
                                        "Slave device or server failure")) > 0);
}

void TestOcuDriver::unlockWaitsForTheContactor()
{
    startDriver(socketOutlet());
    QVERIFY(settled());
    m_ocu->lock();
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    // This state makes the simulated unit close its contactor. The waits below make sure that the
    // driver knows of the contactor and of the lock before the unlock is asked for.
    QVERIFY(set("CpState", 2));
    QTRY_VERIFY(m_ocu->anyContactorClosed());
    QTRY_VERIFY(m_ocu->lockFeedback());
    QVERIFY(clearCalls());

    m_ocu->unlock();
    // A whole second of turns passes without the command, and the cable stays locked. The unlock
    // is held back, not dropped: it is sent further down without a second call.
    QTest::qWait(1000);
    QVERIFY(!calls().contains(write(7, 32)));
    QVERIFY(m_ocu->lockFeedback());
    // The vehicle stops drawing, the contactor opens, the cable comes free.
    QVERIFY(set("CpState", 1));
    QTRY_VERIFY(!m_ocu->anyContactorClosed());
    QTRY_COMPARE(m_signals->count(QStringLiteral("lockFeedbackChanged(1, false)")), 1);
    QCOMPARE(calls().count(write(7, 32)), 1);
}

void TestOcuDriver::phaseOutputOnSwitchingUnit()
{
    // Set before the driver starts, because the product family is read at identification.
    QVERIFY(set("ProductFamily", int(OcuProductFamily::PhaseSwitching)));
    startDriver(socketOutlet());
    QVERIFY(settled());
    QCOMPARE(m_ocu->productFamily(), OcuProductFamily::PhaseSwitching);
    QVERIFY(clearCalls());
    QVERIFY(m_ocu->setChargeCurrent(16.0f));
    QVERIFY(m_ocu->setPhaseOutput(2));
    // Phase output and current share one word: 0x4000 for phase output 2 and 64 quarters for 16 A
    // make 0x4040.
    QTRY_VERIFY(calls().contains(write(256, 0x4000 | 64)));
    QCOMPARE(m_ocu->phaseOutput(), 2);
    // No measurement block and no current feed on this kind of unit.
    QTest::qWait(1200);
    // The text ends after the register number, so it matches both the block read and the feed's
    // write at 512.
    QVERIFY(calls().filter(QStringLiteral("(81, 512,")).isEmpty());
}

void TestOcuDriver::rcdSelfTest_data()
{
    // unitResult is what the unit reports, result the driver's own number for it: 9 becomes 1, 10
    // becomes 2, and another failure such as 12 becomes 4. A start command that the unit refuses
    // gives 3, though the preset result is 0.
    QTest::addColumn<int>("unitResult");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<int>("result");
    QTest::newRow("passed") << 0 << "" << 200 << 0;
    QTest::newRow("X6 did not trigger") << 9 << "" << 200 << 1;
    QTest::newRow("X30 did not trigger") << 10 << "" << 200 << 2;
    QTest::newRow("other failure") << 12 << "" << 200 << 4;
    QTest::newRow("command refused") << 0 << "7" << 200 << 3;
    // Its running bit came and went between two status polls: no event told of it.
    QTest::newRow("over before the next poll") << 9 << "" << 0 << 1;
}

void TestOcuDriver::rcdSelfTest()
{
    QFETCH(int, unitResult);
    QFETCH(QString, refused);
    QFETCH(int, durationMs);
    QFETCH(int, result);
    QVERIFY(set("SelfTestResult", unitResult));
    QVERIFY(set("SelfTestDurationMs", durationMs));
    startDriver(socketOutlet());
    QVERIFY(settled());
    QVERIFY(set("RefusedWrites", refused));
    QVERIFY(clearCalls());

    m_ocu->queueRCDSelfTest();
    QVERIFY(m_ocu->rcdSelfTestPending());
    QTRY_VERIFY(!m_ocu->rcdSelfTestPending());
    QCOMPARE(int(m_ocu->rcdSelfTestResult()), result);
    const QStringList frames = calls();
    if (refused.isEmpty()) {
        // One start command and one read of the result register, also for a test of no length that
        // was over between two status requests.
        QCOMPARE(frames.count(write(7, 128)), 1);
        QCOMPARE(frames.count(read(265)), 1);
        QCOMPARE(m_log->count(QStringLiteral("<7>[meter.ocu.81] _readSystemStatus OCU completed "
                                             "RCD self-test")),
                 1);
    } else {
        QCOMPARE(frames.count(write(7, 128)), 3);
        QCOMPARE(m_log->count(QStringLiteral("<4>[meter.ocu.81] _runRCDSelfTest failed to send "
                                             "command to manually run RCD self-test")),
                 1);
    }
}

void TestOcuDriver::cpStateModeFollowsLink()
{
    startDriver(socketOutlet(), true);
    QVERIFY(settled());
    // The link has no entry for the port yet, so the mode written at the start is MODE_NORMAL,
    // sent as 0.
    QVERIFY(calls().contains(write(773, 0)));
    QVERIFY(clearCalls());

    m_link->request(Port, Mode::MODE_HLC);
    QTRY_VERIFY(calls().contains(write(773, 1)));
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QVERIFY(m_log->count(QStringLiteral("<6>[meter.ocu.81] _updateCpStateMode Setting operation "
                                        "mode to CommonTypes::CpStateMode::MODE_HLC")) == 1);
    // Another port's mode is not this unit's business.
    m_link->request(2, Mode::MODE_E);
    QTest::qWait(200);
    QVERIFY(calls().filter(QStringLiteral("(81, 773, 2)")).isEmpty());

    // State E on request is no short; the mark lasts until the unit leaves E.
    m_link->request(Port, Mode::MODE_E);
    QTRY_VERIFY(calls().contains(write(773, 2)));
    QTRY_VERIFY(m_ocu->modeEPending());
    QVERIFY(set("CpState", 4));
    QTRY_COMPARE(m_signals->count(QStringLiteral("gotNewCpState(1, E, 0)")), 1);
    QVERIFY(m_ocu->modeEPending());
    QVERIFY(set("CpState", 1));
    QTRY_VERIFY(!m_ocu->modeEPending());
}

void TestOcuDriver::bootloaderStartsValidApplication()
{
    QVERIFY(set("Bootloader", true));
    startDriver(socketOutlet());
    // The exact list matters here, which settled() would not check: Bootloader once, then
    // Application once, with no Offline between them while the application starts.
    QTRY_COMPARE_WITH_TIMEOUT(m_signals->matching(QStringLiteral("stateChanged")),
                              (QStringList{QStringLiteral("stateChanged(1, Bootloader)"),
                                           QStringLiteral("stateChanged(1, Application)")}),
                              8000);
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _handleApplicationStateChange OCU "
                                         "bootloader is running version v0.1.1")),
             1);
    QCOMPARE(m_log->count(QStringLiteral("<4>[meter.ocu.81] _handleBootloader OCU in bootloader, "
                                         "sending start application command")),
             1);
    // The boot loader takes its command as a raw write and confirms it with 1.
    QCOMPARE(calls().count(write(7, 8)), 1);
    QTRY_VERIFY(m_ocu->queuedCommands().isEmpty());
    QCOMPARE(m_ocu->runningVersion().toString(), QStringLiteral("v1.5.7-gabc1234"));
}

void TestOcuDriver::currentFeed()
{
    FeedMeter meter;
    Settings settings = socketOutlet();
    settings.energyMeterType = int(EnergyMeterType::ModbusMeter);
    startDriver(settings);
    QVERIFY(settled());
    QTRY_VERIFY(calls().contains(write(512, 0)));

    m_ocu->setCurrentFeedMeter(&meter);
    QVERIFY(clearCalls());
    // Phase 3 is sent last, so once its value is recorded the group of three is complete.
    QTRY_VERIFY(calls().contains(write(514, 10000)));
    const QStringList frames = calls();
    // Amperes are sent as milliamperes: 16.25 A is 16250 and 10 A is 10000. Phase 2 is NaN and
    // goes out as 0.
    const qsizetype at = frames.indexOf(write(512, 16250));
    QVERIFY(at >= 0);
    QCOMPARE(frames.mid(at, 3), (QStringList{write(512, 16250), write(513, 0), write(514, 10000)}));
    // The unit measures nothing itself here.
    QVERIFY(frames.filter(QStringLiteral("(81, 512, 7)")).isEmpty());
    // The feed reads the local meter, so the manager has to stop before the meter goes out of
    // scope. cleanup would be too late for that.
    m_manager.reset();
}

void TestOcuDriver::measurementsAndCounts()
{
    QVERIFY(set("CurrentL1", 16.0));
    QVERIFY(set("CurrentL2", 15.5));
    QVERIFY(set("VoltageL1", 230.12));
    QVERIFY(set("VoltageL2", 231.0));
    QVERIFY(set("VoltageL3", 229.5));
    QVERIFY(set("TemperatureNTC", 30));
    QVERIFY(set("RelayCounterHard", 120));
    QVERIFY(set("RelayCounterSoft", 4));
    startDriver(socketOutlet());
    QVERIFY(settled());

    QTRY_VERIFY(m_signals->count(QStringLiteral("newReading()")) >= 1);
    QCOMPARE(m_ocu->current(1), 16.0);
    QCOMPARE(m_ocu->current(2), 15.5);
    QCOMPARE(m_ocu->current(3), 0.0);
    // 230.12 has no exact binary form and is compared as a float; 231 and 229.5 are exact and need
    // no such step.
    QCOMPARE(float(m_ocu->voltage(1)), 230.12f);
    QCOMPARE(m_ocu->voltage(2), 231.0);
    QCOMPARE(m_ocu->voltage(3), 229.5);
    QCOMPARE(m_ocu->temperature(), 30.0);
    QTRY_COMPARE(m_ocu->meterValues().value(QStringLiteral("status")).toString(),
                 QStringLiteral("Connected"));

    // Index 1 selects the hard counter and 0 the soft one; index 2 gives 0.
    QCOMPARE(int(m_ocu->contactorCycleCount(1)), 120);
    QCOMPARE(int(m_ocu->contactorCycleCount(0)), 4);
    QCOMPARE(int(m_ocu->contactorCycleCount(2)), 0);
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _readContactorCycleCounts Hard "
                                         "contactor cycles increased to 120")),
             1);
}

void TestOcuDriver::energyReadWithSessionChange_data()
{
    QTest::addColumn<QVariantMap>("presets");
    // The driver's signal or log line that shows it has seen the change.
    QTest::addColumn<QString>("seen");
    QTest::newRow("vehicle in B") << QVariantMap{{"CpState", 1}} << "gotNewCpState(1, B, 9)";
    QTest::newRow("contactor closes")
        << QVariantMap{{"AutoContactor", false}, {"ContactorOutput", true}}
        << "contactor output state changed to true";
}

// A session starts and ends with a change of the vehicle's state or of the contactor: the
// counter published with it is the one the unit holds then, not the reading of the last period,
// which would move energy of the session before into the next one.
void TestOcuDriver::energyReadWithSessionChange()
{
    QFETCH(QVariantMap, presets);
    QFETCH(QString, seen);
    const ModbusOcu::Timing shortened = ModbusOcu::timing();
    // The timing is static and a failing check returns early, so the guard puts it back on every
    // way out.
    const auto restore = qScopeGuard([shortened] { ModbusOcu::setTiming(shortened); });
    ModbusOcu::Timing timing = shortened;
    // The periodic reading comes only at the start.
    timing.measurementPeriodMs = 600000;
    // Set before the driver is made. A period of ten minutes is far longer than the test, so a new
    // total has to come with the session change.
    ModbusOcu::setTiming(timing);
    startDriver(socketOutlet());
    QVERIFY(settled());
    // The reading of the start has to be in before the counter changes, or it could pick up the
    // new value itself.
    QCOMPARE(m_ocu->totalEnergy(), 0.0);

    // Hundredths of a watt-hour.
    QVERIFY(set("Energy", 123456.0));
    // The counter is raised first, so the unit already holds the new energy when the state or the
    // contactor changes.
    for (auto it = presets.cbegin(); it != presets.cend(); ++it)
        QVERIFY(set(qPrintable(it.key()), it.value()));
    QTRY_VERIFY(m_signals->count(seen) + m_log->matching(seen).size() > 0);
    // 123456 hundredths of a watt-hour are 1234.56 Wh, or 1.23456 kWh. The check does not wait:
    // the total must be up to date by the time the change is seen.
    QCOMPARE(m_ocu->totalEnergy(), 1.23456);
}

QTEST_GUILESS_MAIN(TestOcuDriver)
#include "tst_ocudriver.moc"
