/*
 * Drives one Modbus line, first through a ModbusContextQueue on its own thread and later through a
 * whole ModbusManager, and judges it by poll counters, the slave's answer count and the captured
 * log. Each test gets a new log and slave; plugIn() makes the slave reachable through a link below
 * a temporary root, and startQueue() builds the queue and runs process() on m_thread. The test
 * thread then watches the shared counters until a timeout. Teardown order matters: the thread has
 * to be joined before the queue, its units and the slave go away.
 */
#include "capturedlog.h"
#include "modbuscontextqueue.h"
#include "modbusmanager.h"
#include "ptymodbusslave.h"
#include "testunits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

// Lets the two list types travel as test data columns, from managerSetUp_data() to QFETCH in
// managerSetUp().
Q_DECLARE_METATYPE(QList<RequiredModbusMeter>)
Q_DECLARE_METATYPE(QList<ModbusPath>)

// The reader thread of one Modbus line against a slave on a pseudo-terminal: polling in turn,
// the device vanishing and coming back, idling without CPU, pausing for raw access, stopping.
class TestModbusChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void pollsUnitsInTurnAndStops();
    void survivesDeviceVanishing();
    void missingDeviceIsRetriedQuietly();
    void idleAndPausedChannelsSleep();
    void contextStates();
    void disabledUnitIsPassedOver();
    void readersWaitForStart();
    void rawRegisterAccess();
    void rawAccessFailures();
    void managerSetUp_data();
    void managerSetUp();

private:
    // False if the slave can't be opened or the link can't be made. The default device name is
    // that of the internal line.
    bool plugIn(PtyModbusSlave& slave, const QString& device = QStringLiteral("ttyModbusOcu"));
    void unplug(PtyModbusSlave& slave, const QString& device = QStringLiteral("ttyModbusOcu"));
    // Units live until cleanup() has stopped the line.
    PollingUnit* makeUnit(int address, qint64 periodMs);
    void startQueue(const QList<PollingUnit*>& units);
    void stopQueue();
    static double cpuMsDuring(int milliseconds);
    // Raw access as the measurement service does it, waiting for the answer.
    bool writeRaw(ModbusManager& manager, Modbus::Channel channel, int slave, quint16 address,
                  quint16 value);
    quint16 readRaw(ModbusManager& manager, Modbus::Channel channel, int slave, quint16 address);

    // Stands in for the file system root: the devices are links in its dev directory, while the
    // log still names them "/dev/ttyModbusOcu". It is shared by all tests, so cleanup() has to
    // remove the links.
    QTemporaryDir m_root;
    std::unique_ptr<CapturedLog> m_log;
    std::unique_ptr<PtyModbusSlave> m_slave;
    // m_thread works on this object through a plain pointer, so it may be replaced or reset only
    // after the join in stopQueue().
    std::unique_ptr<ModbusContextQueue> m_queue;
    std::thread m_thread;
    // Held by pointer so that a growing vector moves the pointers and not the units; the addresses
    // given to the queue stay valid when makeUnit() is called again.
    std::vector<std::unique_ptr<PollingUnit>> m_units;
};

void TestModbusChannel::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("dev"))));
    // Set before the first thread exists, because changing the environment while another thread
    // reads it is a data race.
    qputenv("VT_ROOT", m_root.path().toLocal8Bit());
    ModbusContextQueue::setReopenInterval(100);
}

void TestModbusChannel::init()
{
    // A new log per test lets the checks demand exact counts, such as one error line, without
    // seeing messages of the test before.
    m_log = std::make_unique<CapturedLog>();
    m_slave = std::make_unique<PtyModbusSlave>();
}

// Also runs after a failed check, which leaves the test function early with the thread perhaps
// still polling. Hence the thread ends first, then go the units it polls and the slave it talks
// to. The log goes last, so that messages written during the teardown still have somewhere to go.
void TestModbusChannel::cleanup()
{
    stopQueue();
    m_units.clear();
    m_slave.reset();
    QFile::remove(m_root.filePath(QStringLiteral("dev/ttyModbusOcu")));
    QFile::remove(m_root.filePath(QStringLiteral("dev/ttyModbusExt")));
    // The factories are static and would otherwise carry over into the next test's manager.
    ModbusManager::setMeterFactory({});
    ModbusManager::setOcuFactory({});
    m_log.reset();
}

// Opens the slave first, since its device path is needed for the link, and makes the link last, so
// that the device name appears only once there is something behind it. If opening fails, no link
// is made.
bool TestModbusChannel::plugIn(PtyModbusSlave& slave, const QString& device)
{
    const QString link = m_root.filePath(QStringLiteral("dev/") + device);
    // QFile::link() doesn't replace an existing name, so a link left from an earlier plugging has
    // to go first.
    QFile::remove(link);
    return slave.open() && QFile::link(slave.devicePath(), link);
}

void TestModbusChannel::unplug(PtyModbusSlave& slave, const QString& device)
{
    // The link first: the channel reopening it after the close would reach whichever
    // pseudo-terminal got the number next, perhaps another test's line.
    QFile::remove(m_root.filePath(QStringLiteral("dev/") + device));
    slave.close();
}

// The fixture keeps ownership; the returned pointer is good until cleanup(). The tests pass a
// period of 0 for a unit that is to be due all the time.
PollingUnit* TestModbusChannel::makeUnit(int address, qint64 periodMs)
{
    m_units.push_back(std::make_unique<PollingUnit>(address, periodMs));
    return m_units.back().get();
}

// Needs the previous queue to be stopped: assigning to a std::thread that is still joinable
// terminates the program, and the old queue would be freed under its running thread.
void TestModbusChannel::startQueue(const QList<PollingUnit*>& units)
{
    m_queue =
        std::make_unique<ModbusContextQueue>(Modbus::Internal, ModbusContextQueue::LineSettings{});
    // All units are added before the thread starts, so the list isn't changed while process()
    // runs.
    for (PollingUnit* unit : units)
        m_queue->addUnit(unit);
    // Captures the plain pointer and not `this`, so the thread never reads m_queue, which belongs
    // to the test's thread.
    m_thread = std::thread([queue = m_queue.get()] { queue->process(); });
}

// Does nothing without a queue, so cleanup() can call it after a test that has already stopped its
// line. stop() asks process() to return, the join waits until it has, and only then is the queue
// destroyed.
void TestModbusChannel::stopQueue()
{
    if (!m_queue)
        return;
    m_queue->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_queue.reset();
}

bool TestModbusChannel::writeRaw(ModbusManager& manager, Modbus::Channel channel, int slave,
                                 quint16 address, quint16 value)
{
    // Shared with the callback because the wait can time out: an answer arriving after that still
    // writes to live memory and not to a stack frame that is gone. The optional tells "no answer
    // yet" from an answer of false.
    auto result = std::make_shared<std::optional<bool>>();
    manager.setRegister(channel, slave, address, value, this,
                        [result](bool written) { *result = written; });
    QTest::qWaitFor([&] { return result->has_value(); }, 10000);
    // A timeout counts as a failed write.
    return result->value_or(false);
}

quint16 TestModbusChannel::readRaw(ModbusManager& manager, Modbus::Channel channel, int slave,
                                   quint16 address)
{
    auto result = std::make_shared<std::optional<quint16>>();
    manager.readRegister(channel, slave, address, this,
                         [result](quint16 value) { *result = value; });
    QTest::qWaitFor([&] { return result->has_value(); }, 10000);
    // 0 can be a register's value, a failed read or a timeout, so a test expecting a failure has
    // to look at the log as well.
    return result->value_or(0);
}

// Measures the whole process, but the calling thread sleeps meanwhile, so what is counted is the
// work of the other threads. One thread spinning through 600 ms would show up as roughly 600 ms,
// far above the limits of 30 to 60 used here.
double TestModbusChannel::cpuMsDuring(int milliseconds)
{
    const double before = processCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return processCpuMs() - before;
}

void TestModbusChannel::pollsUnitsInTurnAndStops()
{
    m_slave->addUnit(5);
    m_slave->addUnit(6);
    QVERIFY(plugIn(*m_slave));
    // With period 0 both units are due at any time, so the share each one gets is decided by the
    // queue and not by their timing.
    PollingUnit& first = *makeUnit(5, 0);
    PollingUnit& second = *makeUnit(6, 0);
    startQueue({&first, &second});

    QTRY_VERIFY_WITH_TIMEOUT(first.good() >= 5 && second.good() >= 5, 5000);
    // Served in turn: neither gets far ahead. Compared with the line held still, as it would
    // otherwise poll on between the two counts.
    m_queue->pause();
    // pause() alone isn't enough, as a request may still be under way; the counts hold still once
    // the line is idle.
    QVERIFY(m_queue->waitUntilIdle(4000));
    // The pause may fall between the two units, so 7 and 6 polls are fine while 8 and 6 would mean
    // that one was served twice in a row.
    QVERIFY2(qAbs(first.polls() - second.polls()) <= 1,
             qPrintable(QStringLiteral("%1 and %2").arg(first.polls()).arg(second.polls())));
    m_queue->resume();
    QCOMPARE(first.bad() + second.bad(), 0);
    // Exactly one line per unit after five or more polls each: the state is logged when it
    // changes, not at each poll.
    for (const int address : {5, 6}) {
        QCOMPARE(m_log->count(QStringLiteral("<6>[modbus] _useContext Modbus device on address "
                                             "%1 changed context state from 'unknown' to "
                                             "'running'")
                                  .arg(address)),
                 1);
    }

    QElapsedTimer stopping;
    stopping.start();
    stopQueue();
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    // An unchanged count over 100 ms shows that nobody talks to the slave any more; units with
    // period 0 would have raised it at once.
    const int answered = m_slave->answered();
    QTest::qWait(100);
    QCOMPARE(m_slave->answered(), answered);
}

void TestModbusChannel::survivesDeviceVanishing()
{
    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    PollingUnit& unit = *makeUnit(5, 20);
    startQueue({&unit});
    // The line has to be working first, or the loss below would be a failure to open and give a
    // different message.
    QTRY_VERIFY_WITH_TIMEOUT(unit.good() >= 3, 5000);

    unplug(*m_slave);
    QVERIFY(m_log->waitFor(QStringLiteral("Lost the modbus line")));
    // No spinning on the vanished line, and no line per failed reopening.
    QVERIFY2(cpuMsDuring(600) < 60, "the channel spins while its device is gone");
    // Comparing the whole list of errors, and not just looking for one, is what rules out further
    // messages from the failed attempts to reopen.
    QCOMPARE(m_log->matching(QStringLiteral("<3>[modbus]")),
             QStringList{QStringLiteral("<3>[modbus] _useContext Lost the modbus line "
                                        "\"/dev/ttyModbusOcu\" , trying to reopen it")});

    // A second slave has a pseudo-terminal of its own; only the link name is the same. Its own
    // answer count therefore proves that the line was opened anew.
    PtyModbusSlave replacement;
    replacement.addUnit(5);
    QVERIFY(plugIn(replacement));
    QVERIFY(m_log->waitFor(
        QStringLiteral("<6>[modbus] _useContext Reopened the modbus line \"/dev/ttyModbusOcu\"")));
    QTRY_VERIFY_WITH_TIMEOUT(replacement.answered(5) >= 3, 5000);
    // Stopped here and not left to cleanup(), because the replacement is destroyed on return while
    // the thread would still be using it.
    stopQueue();
}

void TestModbusChannel::missingDeviceIsRetriedQuietly()
{
    PollingUnit& unit = *makeUnit(5, 20);
    startQueue({&unit});
    // Checked without waiting, so the first attempt to open must have been made and logged by the
    // time startQueue() returns.
    QCOMPARE(m_log->matching(QStringLiteral("<3>")),
             QStringList{QStringLiteral(
                 "<3>[modbus] _createContext modbus_connect failed:  No such file or directory")});
    QVERIFY2(cpuMsDuring(500) < 50, "the channel spins while its device is missing");
    QCOMPARE(unit.polls(), 0);

    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    QTRY_VERIFY_WITH_TIMEOUT(unit.good() >= 3, 5000);
    // Still the one error from the start: neither the retries nor the opening that finally worked
    // has added another.
    QCOMPARE(m_log->matching(QStringLiteral("<3>")).size(), 1);
}

void TestModbusChannel::idleAndPausedChannelsSleep()
{
    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    // Due once a minute: after the first poll the line has nothing to do.
    PollingUnit& unit = *makeUnit(5, 60000);
    startQueue({&unit});
    QTRY_COMPARE_WITH_TIMEOUT(unit.good(), 1, 5000);
    QVERIFY2(cpuMsDuring(1000) < 30, "an idle channel costs CPU");

    // Has the same address as the first unit but is always due, so only the pause can keep this
    // line quiet. The first queue is stopped before the second opens the same device.
    PollingUnit& busy = *makeUnit(5, 0);
    stopQueue();
    startQueue({&busy});
    QTRY_VERIFY_WITH_TIMEOUT(busy.good() >= 2, 5000);
    m_queue->pause();
    QVERIFY(m_queue->waitUntilIdle(4000));
    QVERIFY(!m_queue->isBusy());
    // Taken after the line went idle; a count read earlier could still grow by the request under
    // way.
    const int polled = busy.polls();
    QVERIFY2(cpuMsDuring(500) < 30, "a paused channel costs CPU");
    QCOMPARE(busy.polls(), polled);
    m_queue->resume();
    QTRY_VERIFY_WITH_TIMEOUT(busy.polls() > polled, 5000);
}

void TestModbusChannel::contextStates()
{
    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    PollingUnit& unit = *makeUnit(5, 20);
    startQueue({&unit});
    const QString change = QStringLiteral("[modbus] _useContext Modbus device on address 5 changed "
                                          "context state from '%1' to '%2'");
    // The wait looks for the text without its priority; the check after it demands the priority
    // too: "<6>" for a change to running, "<3>" for one to faulty.
    QVERIFY(m_log->waitFor(change.arg("unknown", "running")));
    QVERIFY(m_log->lines().contains(QStringLiteral("<6>") + change.arg("unknown", "running")));

    unit.faulty = true;
    QVERIFY(m_log->waitFor(change.arg("running", "faulty")));
    QVERIFY(m_log->lines().contains(QStringLiteral("<3>") + change.arg("running", "faulty")));
    unit.faulty = false;
    QVERIFY(m_log->waitFor(change.arg("faulty", "running")));
    QVERIFY(m_log->lines().contains(QStringLiteral("<6>") + change.arg("faulty", "running")));

    // A stale unit loses its readings and the line rests; stop() cuts the rest short.
    unit.stale = true;
    QVERIFY(m_log->waitFor(change.arg("running", "stale")));
    // Exactly one reset, so the readings are dropped on the change to stale and not over and over.
    QCOMPARE(unit.staleResets.load(), 1);
    const int polled = unit.polls();
    // At a period of 20 ms, 200 ms would have room for about ten more polls if the line did not
    // rest.
    QTest::qWait(200);
    QCOMPARE(unit.polls(), polled);
    QElapsedTimer stopping;
    stopping.start();
    stopQueue();
    // Well below the 5 s rest.
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
}

void TestModbusChannel::disabledUnitIsPassedOver()
{
    m_slave->addUnit(5);
    m_slave->addUnit(6);
    QVERIFY(plugIn(*m_slave));
    PollingUnit& enabled = *makeUnit(5, 10);
    PollingUnit& disabled = *makeUnit(6, 10);
    // Disabled before the thread starts, otherwise a first poll could slip through and spoil the
    // count of 0.
    disabled.setDisabled(true);
    // The disabled unit comes first, so the queue has to get past it to reach the enabled one.
    startQueue({&disabled, &enabled});
    QTRY_VERIFY_WITH_TIMEOUT(enabled.good() >= 5, 5000);
    QCOMPARE(disabled.polls(), 0);
    QVERIFY(m_log->matching(QStringLiteral("address 6")).isEmpty());

    // Switched on while the line is running: the unit is picked up without being added again.
    disabled.setDisabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(disabled.good() >= 1, 5000);
}

void TestModbusChannel::readersWaitForStart()
{
    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    // Has to be set before the manager is constructed, which already builds its meters there:
    // getMeter() finds one before start().
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) {
        return new PolledMeter(path.address, type, 0);
    });
    ModbusManager manager({{{{Modbus::Internal, 5}, EnergyMeterType::ModbusMeter}}, {}, {}, {}});
    // Built, with its line open, but nothing polled before the daemon is set up.
    QVERIFY(manager.getMeter({Modbus::Internal, 5}));
    QTest::qWait(200);
    // The meter's period is 0, so a reader already running would have had many answers within the
    // 200 ms.
    QCOMPARE(m_slave->answered(), 0);
    manager.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_slave->answered(5) > 0, 5000);
}

void TestModbusChannel::rawRegisterAccess()
{
    m_slave->addUnit(5);
    // Address 81 is known to the slave but not to the manager, so raw access is shown to work for
    // an address without a configured unit.
    m_slave->addUnit(81);
    m_slave->setRegister(81, 7, 0xbeef);
    QVERIFY(plugIn(*m_slave));
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) {
        return new PolledMeter(path.address, type, 0);
    });
    ModbusManager manager({{{{Modbus::Internal, 5}, EnergyMeterType::ModbusMeter}}, {}, {}, {}});
    manager.start();
    auto* meter = dynamic_cast<PolledMeter*>(manager.getMeter({Modbus::Internal, 5}));
    QVERIFY(meter);
    QTRY_VERIFY_WITH_TIMEOUT(meter->good() >= 2, 5000);

    // Between the meter's requests, which go on afterwards.
    QVERIFY(writeRaw(manager, Modbus::Internal, 81, 3, 1234));
    // Looked up in the slave itself first, so that the later read isn't the only witness of the
    // write.
    QCOMPARE(m_slave->registerValue(81, 3), quint16(1234));
    QCOMPARE(readRaw(manager, Modbus::Internal, 81, 7), quint16(0xbeef));
    QCOMPARE(readRaw(manager, Modbus::Internal, 81, 3), quint16(1234));
    const int polled = meter->good();
    QTRY_VERIFY_WITH_TIMEOUT(meter->good() > polled, 5000);
    // No poll of the meter failed, so the raw requests were not mixed into its exchanges.
    QCOMPARE(meter->bad(), 0);
}

void TestModbusChannel::rawAccessFailures()
{
    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) {
        return new PolledMeter(path.address, type, 50);
    });
    ModbusManager manager({{{{Modbus::Internal, 5}, EnergyMeterType::ModbusMeter}}, {}, {}, {}});
    manager.start();

    // Nobody answers at 9: three attempts, then one warning.
    m_log->clear();
    QVERIFY(!writeRaw(manager, Modbus::Internal, 9, 3, 1));
    // The list must equal this single line, so one warning per attempt would fail the test.
    QCOMPARE(m_log->matching(QStringLiteral("setRegister")),
             QStringList{QStringLiteral("<4>[modbus] setRegister could not set register,  errno  "
                                        "110 Connection timed out")});
    QCOMPARE(readRaw(manager, Modbus::Internal, 9, 3), quint16(0));
    QCOMPARE(m_log->matching(QStringLiteral("readRegister")).size(), 1);
    QVERIFY(m_log->matching(QStringLiteral("readRegister"))
                .first()
                .contains(QStringLiteral("could not read register for slave id 9 errno")));

    // Beyond the RTU address range nothing is sent at all.
    m_log->clear();
    const int answered = m_slave->answered();
    QVERIFY(!writeRaw(manager, Modbus::Internal, 300, 3, 1));
    // The refusal is silent: the call returns false and leaves no message from setRegister.
    QCOMPARE(m_log->matching(QStringLiteral("setRegister")), QStringList());

    // The external line has no units.
    QVERIFY(!writeRaw(manager, Modbus::External, 5, 3, 1));
    QCOMPARE(readRaw(manager, Modbus::External, 5, 3), quint16(0));
    // One warning for each of the two calls, in the order in which they were made.
    QCOMPARE(m_log->matching(QStringLiteral("invalid channel!")),
             QStringList({QStringLiteral("<4>[modbus] setRegister invalid channel!"),
                          QStringLiteral("<4>[modbus] readRegister invalid channel!")}));
    QVERIFY(m_slave->answered() >= answered);
}

// Each row gives the required meters, the control units and two lists for the log: "expected"
// holds complete lines that must be there, "absent" holds fragments that no line may contain.
void TestModbusChannel::managerSetUp_data()
{
    QTest::addColumn<QList<RequiredModbusMeter>>("meters");
    QTest::addColumn<QList<ModbusPath>>("controlUnits");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    const QString setUp = QStringLiteral("<6>[modbus] _setupModbusChannel Setting up modbus "
                                         "channel: Modbus::%1");
    const QString noUnits = QStringLiteral("<7>[modbus] _setupModbusChannel No units configured "
                                           "for modbus channel: Modbus::%1");
    // Filled by two calls of arg(), each replacing the lowest marker left: first %1 with the
    // channel, then %2 with the number of units.
    const QString starting = QStringLiteral("<7>[modbus] _setupModbusChannel Starting reader "
                                            "thread for modbus channel Modbus::%1 with %2 "
                                            "configured units.");
    // The getMeter line comes from managerSetUp() itself, which asks for a meter when the row has
    // none.
    QTest::newRow("nothing required")
        << QList<RequiredModbusMeter>{} << QList<ModbusPath>{}
        << QStringList{QStringLiteral("<7>[modbus] ModbusManager No required Modbus units, thus "
                                      "not setting up any Modbus channels"),
                       QStringLiteral("<4>[modbus] getMeter Failed to get requested Modbus meter "
                                      "at:  5 @ \"/dev/ttyModbusOcu\"")}
        << QStringList{QStringLiteral("_createContext"), QStringLiteral("Setting up")};
    // The external line is set up as well, but its device isn't plugged in for this row, hence the
    // failed connection, and it has no units, hence no reader thread.
    QTest::newRow("internal only")
        << QList<RequiredModbusMeter>{{{Modbus::Internal, 5}, EnergyMeterType::ModbusMeter}}
        << QList<ModbusPath>{}
        << QStringList{setUp.arg("Internal"),
                       QStringLiteral("<6>[modbus] _setupModbusChannel Adding meter for path "
                                      "\"modbus/2/5\""),
                       setUp.arg("External"),
                       QStringLiteral("<3>[modbus] _createContext modbus_connect failed:  No such "
                                      "file or directory"),
                       noUnits.arg("External"),
                       starting.arg("Internal").arg(1)}
        << QStringList{starting.arg("External").arg(1), noUnits.arg("Internal")};
    // The external meter has to come first, as managerSetUp() plugs in the external device by
    // looking at the first meter. Without a driver the control unit at 81 is announced but not
    // counted: the internal line starts with 1 unit, not 2.
    QTest::newRow("meters on both lines, control unit without driver")
        << QList<RequiredModbusMeter>{{{Modbus::External, 222}, EnergyMeterType::ModbusMeter},
                                      {{Modbus::Internal, 5}, EnergyMeterType::ModbusMeter}}
        << QList<ModbusPath>{{Modbus::Internal, 81}}
        << QStringList{QStringLiteral("<7>[modbus] _setupModbusChannel Ignoring meter on "
                                      "different channel: \"modbus/1/222\""),
                       QStringLiteral("<6>[modbus] _setupModbusChannel Adding OCU for path "
                                      "\"modbus/2/81\""),
                       QStringLiteral("<4>[modbus] _setupModbusChannel No driver for the OCU at "
                                      "\"modbus/2/81\""),
                       starting.arg("Internal").arg(1), starting.arg("External").arg(1)}
        << QStringList{noUnits.arg("Internal"), noUnits.arg("External")};
}

void TestModbusChannel::managerSetUp()
{
    QFETCH(QList<RequiredModbusMeter>, meters);
    QFETCH(QList<ModbusPath>, controlUnits);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    m_slave->addUnit(5);
    QVERIFY(plugIn(*m_slave));
    // Declared outside the manager's block, so it outlives the manager that may be polling it.
    PtyModbusSlave external;
    external.addUnit(222);
    if (!meters.isEmpty() && meters.first().first.channel == Modbus::External)
        QVERIFY(plugIn(external, QStringLiteral("ttyModbusExt")));
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) {
        return new PolledMeter(path.address, type, 20);
    });
    {
        // The block ends the manager before the log is read, so the lines compared below include
        // those of its shutdown.
        ModbusManager manager({meters, controlUnits, {}, {}});
        manager.start();
        for (const RequiredModbusMeter& meter : meters) {
            auto* polled = dynamic_cast<PolledMeter*>(manager.getMeter(meter.first));
            QVERIFY(polled);
            QTRY_VERIFY_WITH_TIMEOUT(polled->good() >= 1, 5000);
            // A meter's path must not be found among the control units.
            QCOMPARE(manager.getOcu(meter.first), nullptr);
        }
        if (meters.isEmpty())
            QCOMPARE(manager.getMeter({Modbus::Internal, 5}), nullptr);
    }
    const QStringList lines = m_log->lines();
    // Only presence is checked, not order, since the lines may come from several threads.
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line + "\n\nin\n" + lines.join('\n')));
    for (const QString& part : absent)
        QVERIFY2(lines.filter(part).isEmpty(), qPrintable(part));
}

QTEST_GUILESS_MAIN(TestModbusChannel)
#include "tst_modbuschannel.moc"
