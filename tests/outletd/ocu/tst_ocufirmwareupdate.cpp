/*
 * Runs the transfer routine and the drivers against units simulated on a serial line, and judges
 * them by three traces: the frames the units received, the signals the driver sent and the
 * captured log. Each test row gets its own directory, simulator and log from init(). The image
 * file and the simulator's properties have to be in place before startDrivers(), because the
 * manager then updates the unit on its own while the test only waits. The transfer tests do
 * without a manager and call _transferFirmware() on a raw context from openBootloader(). cleanup()
 * takes everything down in the reverse order.
 */
#include "capturedlog.h"
#include "firmwarefixture.h"
#include "modbuscontextqueue.h"
#include "modbusmanager.h"
#include "ocudriver.h"
#include "ocufirmwaretransfer.h"
#include "ocuframes.h"
#include "ocusimline.h"
#include "rtucrc.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace OcuFirmware;

// Record number and word count of each block, in order.
using Blocks = QList<QPair<int, int>>;

namespace {
// Time budget in ms for one turn of the transfer, as given to the drivers. updatesToFileVersion()
// relies on its image taking longer than this to send.
constexpr int BudgetMs = 150;

// What the unit runs before and what the image holds.
const QString OldVersion = QStringLiteral("v1.5.7-gabc1234");
// Has to agree with NewVersionFile and with the three Image properties set in init(): 262 is
// 0x0106, which gives v1.6, the 3 is the third number and def5678 follows the g.
const QString NewVersion = QStringLiteral("v1.6.3-gdef5678");
const QByteArray NewVersionFile = "262\n3\ndef5678\n";

// Gives the text under which the simulator lists a register write, so that expected frames can be
// looked up in calls() by plain string comparison.
QString write(int address, int value, int unit = 81)
{
    return QStringLiteral("modbus.WriteSingleRegister(%1, %2, %3)")
        .arg(unit)
        .arg(address)
        .arg(value);
}

// The commands are single bits written to register 7. The tests find them by exact text, so these
// four match unit 81 only.
const QString RebootToBootloader = write(7, 2);
const QString EnableFlash = write(7, 4);
const QString StartApplication = write(7, 8);
const QString Erase = write(7, 16);

// The frame the simulator records for one block of the image.
QString block(const QList<int>& sizes, int record, int count)
{
    // The record number counts 16-bit words from the start of the image, not hex file lines: with
    // lines of 16 bytes, record 64 is the first word of the ninth line. mid() cuts the last block
    // short if fewer words are left.
    const QByteArray request = OcuFrames::fileRecordRequest(
        81, ImageFile, quint16(record), FirmwareFixture::imageWords(sizes).mid(record, count));
    // The checksum is added first because the simulator describes whole frames as they appear on
    // the line.
    return RtuSlave::describe(RtuCrc::appended(request));
}

QStringList blocksOf(const QStringList& frames)
{
    // Keeps the order of the frames, so comparing the result with a list checks sequence, repeats
    // and gaps at once.
    return frames.filter(QStringLiteral("modbus.WriteFileRecord(81,"));
}

OcuRegisterMap::ConfigurationSettings socketOutlet()
{
    // The same settings for each unit; what is not set here keeps the default of the structure.
    OcuRegisterMap::ConfigurationSettings settings;
    settings.phases = 3;
    settings.energyMeterType = OcuRegisterMap::OwnMeterType;
    settings.plugLockEngine = 3;
    settings.connectorType = 3;
    settings.fuseAmperes = 32;
    return settings;
}
} // namespace

// The control unit's firmware update against the simulator's units: the blocks of the
// transfer, a whole update with the line shared, a boot loader without application, failed
// installations ending in Disabled, and units that have no image to get.
class TestOcuFirmwareUpdate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void transferBlocks_data();
    void transferBlocks();
    void transferStopsAtBudget();
    void updatesToFileVersion();
    void bootloaderWithoutApplicationGetsImage();
    void failedInstallationsEndDisabled_data();
    void failedInstallationsEndDisabled();
    void unitWithoutImageIsLeftAlone_data();
    void unitWithoutImageIsLeftAlone();

private:
    // Sets a property of the simulated unit on the given port. False means the simulator refused
    // it, and the reason has then been logged.
    bool set(const char* name, const QVariant& value, int port = 1);
    // A null version leaves the version file out altogether, which is how a row gets an image
    // without a version.
    bool writeImage(const QByteArray& hex, const QByteArray& version = NewVersionFile);
    void startDrivers(int units = 1);
    // A raw context on the line with unit 1 in its boot loader, flash enabled if asked.
    modbus_t* openBootloader(bool enableFlash);
    // Counts exact matches of the whole text, port and state included.
    qsizetype count(const QString& signal) const { return m_signals.count(signal); }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<SimulatedLine> m_sim;
    std::unique_ptr<CapturedLog> m_log;
    std::unique_ptr<ModbusManager> m_manager;
    // Unit 1 of the manager, not owned here; it is valid only as long as m_manager lives.
    ModbusOcu* m_ocu = nullptr;
    // Signals of all started units in order of arrival, written as text such as "stateChanged(1,
    // Updating)".
    QStringList m_signals;
    // Owned here and released in cleanup(), also when a test stops at a failed check.
    modbus_t* m_context = nullptr;
};

void TestOcuFirmwareUpdate::initTestCase()
{
    // Set once, before any driver exists, and shared by all tests. The short waits let a restart
    // or a retry happen well within the timeouts of the tests.
    ModbusOcu::Timing timing;
    timing.communicationTimeoutMs = 3000;
    timing.offlineRetryMs = 500;
    timing.restartWaitMs = 300;
    timing.firmwareTransferBudgetMs = BudgetMs;
    ModbusOcu::setTiming(timing);
    ModbusContextQueue::setReopenInterval(100);
}

void TestOcuFirmwareUpdate::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_sim = std::make_unique<SimulatedLine>(m_root->path());
    QVERIFY2(m_sim->failure().isEmpty(), qPrintable(m_sim->failure()));
    // The simulator is created with this same directory, so the environment variable points the
    // code under test to the files that writeImage() puts there.
    qputenv("VT_ROOT", m_root->path().toLocal8Bit());
    // Each row has a new directory with other files, so a version remembered from the row before
    // would be wrong here.
    clearVersionCache();
    m_log = std::make_unique<CapturedLog>();
    m_signals.clear();
    // These describe what the unit reports once the image has been installed. They match
    // NewVersionFile, so an update counts as successful unless a test changes them.
    QVERIFY(set("ImageSoftwareRevision", 262));
    QVERIFY(set("ImageVersionAdd", 3));
    QVERIFY(set("ImageVersionSha", QStringLiteral("def5678")));
}

void TestOcuFirmwareUpdate::cleanup()
{
    // The manager goes first because its units use the line and write to the log; both must
    // outlive it.
    m_manager.reset();
    m_ocu = nullptr;
    // The factory is static and would otherwise stay in force for the next test.
    ModbusManager::setOcuFactory({});
    // openBootloader() stores the context before it connects, so there can be one to free here
    // even if it returned null.
    if (m_context) {
        modbus_close(m_context);
        modbus_free(m_context);
        m_context = nullptr;
    }
    m_log.reset();
    m_sim.reset();
    m_root.reset();
}

bool TestOcuFirmwareUpdate::set(const char* name, const QVariant& value, int port)
{
    const QString failure = m_sim->set(port, name, value);
    if (!failure.isEmpty())
        qWarning() << failure;
    return failure.isEmpty();
}

bool TestOcuFirmwareUpdate::writeImage(const QByteArray& hex, const QByteArray& version)
{
    // The version file is written only after the image has been written without failure.
    return FirmwareFixture::writeFile(FirmwareFixture::imagePath(m_root->path()), hex) &&
           (version.isNull() ||
            FirmwareFixture::writeFile(FirmwareFixture::versionPath(m_root->path()), version));
}

void TestOcuFirmwareUpdate::startDrivers(int units)
{
    // Installed before the manager is built, so that getOcu() returns units that the cast to
    // ModbusOcu below accepts.
    ModbusManager::setOcuFactory(
        [](const ModbusPath& path) -> ModbusUnit* { return new ModbusOcu(path.address, false); });
    ModbusManager::Requirements requirements;
    // Port 1 is address 81 and port 2 is address 82. The tests use the port for properties and
    // signals and the address for frames and log lines.
    for (int port = 1; port <= units; ++port)
        requirements.ocuUnits << ModbusPath{Modbus::Internal, quint8(80 + port)};
    m_manager = std::make_unique<ModbusManager>(requirements);
    for (int port = 1; port <= units; ++port) {
        auto* ocu =
            dynamic_cast<ModbusOcu*>(m_manager->getOcu({Modbus::Internal, quint8(80 + port)}));
        QVERIFY(ocu);
        // Connected before start(), so that the very first state change is recorded too. The
        // comparison of the whole signal sequence depends on that.
        connect(ocu, &ModbusOcu::stateChanged, this, [this](int port, OcuState state) {
            m_signals << QStringLiteral("stateChanged(%1, %2)").arg(port).arg(ocuStateText(state));
        });
        connect(ocu, &ModbusOcu::firmwareUpdateFailed, this, [this](int port) {
            m_signals << QStringLiteral("firmwareUpdateFailed(%1)").arg(port);
        });
        ocu->configure(socketOutlet());
        if (port == 1)
            m_ocu = ocu;
    }
    // Comes last: from here on the manager works the line by itself, and units must be connected
    // and configured by then.
    m_manager->start();
}

modbus_t* TestOcuFirmwareUpdate::openBootloader(bool enableFlash)
{
    // The unit has to be in its boot loader before the first frame, since nothing here sends the
    // reboot command.
    if (!set("Bootloader", true))
        return nullptr;
    const QByteArray device = (m_root->path() + OcuSimNames::DefaultDevice).toLocal8Bit();
    m_context = modbus_new_rtu(device.constData(), 9600, 'N', 8, 1);
    if (!m_context || modbus_set_slave(m_context, 81) == -1 || modbus_connect(m_context) == -1)
        return nullptr;
    if (!enableFlash)
        return m_context;
    // Command 4 to register 7 of unit 81, the same write as EnableFlash. The request has no
    // checksum; libmodbus adds it when sending.
    const QByteArray request = OcuFrames::commandWriteRequest(81, 7, 4);
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    // The answer has 8 bytes: unit, function, two for the register, two for the value and two for
    // the checksum. Byte 5 is the low byte of the value, where the boot loader confirms with 1
    // instead of repeating the 4.
    if (modbus_send_raw_request(m_context, reinterpret_cast<const uint8_t*>(request.constData()),
                                int(request.size())) == -1 ||
        modbus_receive_confirmation(m_context, answer) != 8 || answer[5] != 1)
        return nullptr;
    return m_context;
}

void TestOcuFirmwareUpdate::transferBlocks_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<bool>("enableFlash");
    QTest::addColumn<int>("budget");
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("recordsLeft");

    // 40 bytes are 20 words, so three lines of the file go out as one block. No record is left,
    // the end-of-file record included.
    QTest::newRow("16, 16, 8 bytes")
        << QList<int>{16, 16, 8} << true << 5000 << Blocks{{0, 20}} << int(TransferComplete) << 0;
    // 9 x 8 = 72 words: a full block of 64 and a rest of 8.
    QTest::newRow("nine of 16 bytes") << QList<int>(9, 16) << true << 5000
                                      << Blocks{{0, 64}, {64, 8}} << int(TransferComplete) << 0;
    QTest::newRow("eight of 16 bytes, end of file left alone")
        << QList<int>(8, 16) << true << 5000 << Blocks{{0, 64}} << int(TransferComplete) << 0;
    // Nine lines of 7 words make 63, so the first word of the tenth line fills the block and its
    // other 7 words start the next one at record 64.
    QTest::newRow("record split between blocks")
        << (QList<int>(9, 14) << 16) << true << 5000 << Blocks{{0, 64}, {64, 7}}
        << int(TransferComplete) << 0;
    // With nothing sent, both records stay in the list: the data line and the end-of-file record.
    QTest::newRow("no budget") << QList<int>{16} << true << 0 << Blocks{} << int(TransferPending)
                               << 2;
    // Without programming mode the boot loader refuses records: three attempts.
    QTest::newRow("refused") << QList<int>{16} << false << 5000 << Blocks{{0, 8}, {0, 8}, {0, 8}}
                             << int(TransferFailed) << 2;
}

void TestOcuFirmwareUpdate::transferBlocks()
{
    QFETCH(QList<int>, sizes);
    QFETCH(bool, enableFlash);
    QFETCH(int, budget);
    QFETCH(Blocks, blocks);
    QFETCH(int, result);
    QFETCH(int, recordsLeft);
    QVERIFY(writeImage(FirmwareFixture::image(sizes)));
    QList<HexRecord> records;
    QVERIFY(parseHexFile(FirmwareFixture::imagePath(m_root->path()), records));
    modbus_t* context = openBootloader(enableFlash);
    QVERIFY(context);
    // Leaves out the frames of openBootloader(), so that only the transfer itself is compared.
    m_sim->clearCalls();

    // The routine takes records out of the list as they are written. What is left afterwards shows
    // whether a later call could go on from there.
    QCOMPARE(_transferFirmware(context, records, budget), result);
    QCOMPARE(records.size(), recordsLeft);
    QStringList expected;
    for (const auto& [record, words] : blocks)
        expected << block(sizes, record, words);
    QCOMPARE(blocksOf(m_sim->calls()), expected);
    // Three refused attempts give a single error line, not one for each.
    if (result == TransferFailed) {
        QCOMPARE(m_log
                     ->matching(QStringLiteral("<3>[firmware.ocu] _writeModbusFileRecord could "
                                               "not write file record to OCU at address 81 "
                                               "modbus error"))
                     .size(),
                 1);
    } else if (!blocks.isEmpty()) {
        // Only the first progress line is checked, at word 0 of the total, such as "0 of 20". A
        // transfer without any block logs none, hence the condition.
        QCOMPARE(m_log->count(QStringLiteral("<7>[firmware.ocu] printUpdateProgress writing "
                                             "update to OCU 1 (address 0 of %1 - 0 %)")
                                  .arg(FirmwareFixture::imageWords(sizes).size())),
                 1);
    }
}

void TestOcuFirmwareUpdate::transferStopsAtBudget()
{
    const QList<int> sizes(40, 16);
    QVERIFY(writeImage(FirmwareFixture::image(sizes)));
    QList<HexRecord> records;
    QVERIFY(parseHexFile(FirmwareFixture::imagePath(m_root->path()), records));
    modbus_t* context = openBootloader(true);
    QVERIFY(context);
    // 40 lines of 16 bytes are 320 words or five blocks, so at 40 ms each the whole image takes
    // about 200 ms and cannot fit into the budget of 60 ms.
    QVERIFY(set("FileRecordDelayMs", 40));
    m_sim->clearCalls();

    // The budget is looked at before each block: the second starts at about 40 ms.
    QCOMPARE(_transferFirmware(context, records, 60), int(TransferPending));
    const qsizetype first = blocksOf(m_sim->calls()).size();
    QVERIFY2(first >= 1 && first <= 2, qPrintable(QString::number(first)));
    // Uses the same shortened list, and the recorded calls are not cleared in between. The five
    // blocks below therefore show that the second call went on where the first had stopped, with
    // nothing repeated or skipped.
    QCOMPARE(_transferFirmware(context, records, 5000), int(TransferComplete));
    QCOMPARE(blocksOf(m_sim->calls()),
             (QStringList{block(sizes, 0, 64), block(sizes, 64, 64), block(sizes, 128, 64),
                          block(sizes, 192, 64), block(sizes, 256, 64)}));
}

void TestOcuFirmwareUpdate::updatesToFileVersion()
{
    // 100 records make 13 blocks; at 20 ms each the transfer needs two turns at least.
    const QList<int> sizes(100, 16);
    // 800 words are twelve blocks of 64 and one of 32. 13 x 20 ms = 260 ms is more than the 150 ms
    // of BudgetMs.
    QVERIFY(writeImage(FirmwareFixture::image(sizes)));
    QVERIFY(set("FileRecordDelayMs", 20));
    // The other unit has no image to get.
    QVERIFY(set("ProductFamily", int(OcuProductFamily::PhaseSwitching), 2));
    startDrivers(2);

    QTRY_COMPARE_WITH_TIMEOUT(m_ocu->runningVersion().toString(), NewVersion, 20000);
    QTRY_COMPARE(m_ocu->firmwareUpdateState(), FirmwareUpdateState::Idle);
    // The first Application state is the one before the reboot, so the second marks the end of the
    // update.
    QTRY_VERIFY(m_signals.count(QStringLiteral("stateChanged(1, Application)")) == 2);
    // Filtering on "(1," drops the signals of the other unit, which may come in between at any
    // time.
    QCOMPARE(m_signals.filter(QStringLiteral("(1,")),
             (QStringList{QStringLiteral("stateChanged(1, Application)"),
                          QStringLiteral("stateChanged(1, Bootloader)"),
                          QStringLiteral("stateChanged(1, Updating)"),
                          QStringLiteral("stateChanged(1, Updated)"),
                          QStringLiteral("stateChanged(1, Application)")}));

    const QStringList frames = m_sim->calls();
    // Into the boot loader, erased with the boot loader's confirmation, written, started.
    const qsizetype reboot = frames.indexOf(RebootToBootloader);
    const qsizetype enable = frames.indexOf(EnableFlash);
    const qsizetype erase = frames.indexOf(Erase);
    const qsizetype firstBlock = frames.indexOf(block(sizes, 0, 64));
    const qsizetype lastBlock = frames.indexOf(block(sizes, 768, 32));
    const qsizetype start = frames.indexOf(StartApplication);
    // indexOf() gives -1 for a missing frame. As reboot is at least 0 and each index must be
    // larger than the one before, the chain also proves that all six frames were found.
    QVERIFY(reboot >= 0 && reboot < enable && enable < erase && erase < firstBlock &&
            firstBlock < lastBlock && lastBlock < start);
    QCOMPARE(frames.count(Erase), 1);
    QStringList expected;
    // The last turn starts at record 768 and is held to the 32 words that remain.
    for (int record = 0; record < 800; record += 64)
        expected << block(sizes, record, std::min(64, 800 - record));
    QCOMPARE(blocksOf(frames), expected);
    // The other unit keeps its turns while the image goes out.
    const QStringList during = frames.mid(firstBlock, lastBlock - firstBlock);
    QVERIFY(!during.filter(QStringLiteral("(82")).isEmpty());
    // Register 7 takes the commands, so an empty list means that unit 82 was never told to reboot,
    // erase or start.
    QCOMPARE(frames.filter(QStringLiteral("(82, 7,")), QStringList());

    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _initFirmwareUpgrade about to install "
                                         "firmware version v1.6.3-gdef5678 on OCU")),
             1);
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _handleBootloader Erased OCU flash")),
             1);
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] updateFirmware Firmware upgrade "
                                         "successful")),
             1);
    // Waited for, since the version check after the restart may log later than the state change
    // above. It appears once because the first check found the old version.
    QTRY_COMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _handleApplicationStateChange OCU "
                                             "application version is v1.6.3-gdef5678 no "
                                             "installation required!")),
                 1);
    QCOMPARE(count(QStringLiteral("firmwareUpdateFailed(1)")), 0);
}

void TestOcuFirmwareUpdate::bootloaderWithoutApplicationGetsImage()
{
    QVERIFY(writeImage(FirmwareFixture::image(QList<int>(9, 16))));
    // No application to run and already in the boot loader: the driver can't compare versions
    // first and has to install the image at once.
    QVERIFY(set("ApplicationValid", false));
    QVERIFY(set("Bootloader", true));
    startDrivers();

    QTRY_COMPARE_WITH_TIMEOUT(m_ocu->runningVersion().toString(), NewVersion, 10000);
    QCOMPARE(m_log->count(QStringLiteral("<6>[meter.ocu.81] _handleBootloader OCU in bootloader "
                                         "with application not ok to run, installing default "
                                         "firmware")),
             1);
    const QStringList frames = m_sim->calls();
    // The unit is in its boot loader from the start, so a reboot command would be pointless.
    QVERIFY(!frames.contains(RebootToBootloader));
    QCOMPARE(blocksOf(frames).size(), 2);
}

void TestOcuFirmwareUpdate::failedInstallationsEndDisabled_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("imageRevision");
    QTest::addColumn<int>("erases");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("logged");

    const QByteArray image = FirmwareFixture::image({16, 16});
    // Five installations, each with three tries of the erase; the unit is then started on the
    // application it kept, and its version once more fails the handshake.
    QTest::newRow("erase refused") << image << "16" << 262 << 15 << 2
                                   << "<3>[meter.ocu.81] _handleBootloader could not erase flash";
    // The extra line makes the parser reject the file. That happens before the flash is touched,
    // hence 0 erases, and the unit keeps its application.
    QTest::newRow("image invalid") << image + ":0400000001020304F3\n"
                                   << QString() << 262 << 0 << 2
                                   << "<4>[firmware.ocu] firmwareFileValid got parsing error "
                                      "during test of \"%1\"";
    // Written five times, the unit still runs its old version.
    QTest::newRow("version unchanged") << image << QString() << 0 << 5 << 1
                                       << "<3>[meter.ocu.81] _handleApplicationStateChange Max "
                                          "attempts reached!";
}

void TestOcuFirmwareUpdate::failedInstallationsEndDisabled()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, refused);
    QFETCH(int, imageRevision);
    QFETCH(int, erases);
    QFETCH(int, failures);
    QFETCH(QString, logged);
    QVERIFY(writeImage(image));
    QVERIFY(set("BootloaderRefuses", refused));
    QVERIFY(set("ImageSoftwareRevision", imageRevision));
    startDrivers();

    const QString failed = QStringLiteral("firmwareUpdateFailed(1)");
    QTRY_VERIFY_WITH_TIMEOUT(count(failed) == failures && m_ocu->state() == OcuState::Application,
                             30000);
    QTRY_COMPARE(m_ocu->firmwareUpdateState(), FirmwareUpdateState::Disabled);
    // No more attempts once disabled.
    const qsizetype reboots = m_sim->calls().count(RebootToBootloader);
    // Longer than the restart wait of 300 ms and the offline retry of 500 ms, so another attempt
    // would show up in the counts compared below.
    QTest::qWait(1000);
    QCOMPARE(count(failed), failures);
    QCOMPARE(m_sim->calls().count(RebootToBootloader), reboots);
    QCOMPARE(m_ocu->state(), OcuState::Application);
    QCOMPARE(m_ocu->runningVersion().toString(), OldVersion);
    QCOMPARE(m_sim->calls().count(Erase), erases);
    // The path is known only after init() has made the directory, which is later than the data
    // rows are built. The row therefore carries %1 and gets its path here.
    if (logged.contains(u"%1"))
        logged = logged.arg(FirmwareFixture::imagePath(m_root->path()));
    QVERIFY2(!m_log->matching(logged).isEmpty(), qPrintable(logged));
    // Each failure signal goes with one such warning, so rows with two failures disable the update
    // twice.
    QVERIFY(m_log->count(QStringLiteral("<4>[meter.ocu.81] useContext disabling firmware update "
                                        "attempts for OCU")) == failures);
}

void TestOcuFirmwareUpdate::unitWithoutImageIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("family");

    const QByteArray image = FirmwareFixture::image({16});
    // The null arrays matter: a null image skips writeImage() and a null version skips only the
    // version file.
    QTest::newRow("no files") << QByteArray() << QByteArray() << int(OcuProductFamily::Metering);
    QTest::newRow("no version file") << image << QByteArray() << int(OcuProductFamily::Metering);
    // Both files exist here, so it is the product family alone that keeps the unit from being
    // updated.
    QTest::newRow("phase-switching unit")
        << image << NewVersionFile << int(OcuProductFamily::PhaseSwitching);
}

void TestOcuFirmwareUpdate::unitWithoutImageIsLeftAlone()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, version);
    QFETCH(int, family);
    if (!image.isNull())
        QVERIFY(writeImage(image, version));
    QVERIFY(set("ProductFamily", family));
    startDrivers();

    QTRY_VERIFY(m_log->count(QStringLiteral("<6>[meter.ocu.81] _handleApplicationStateChange OCU "
                                            "application version is v1.5.7-gabc1234 no "
                                            "installation required!")) == 1);
    // Gives a late reboot command time to appear, since its absence can't be waited for.
    QTest::qWait(500);
    QCOMPARE(m_ocu->firmwareUpdateState(), FirmwareUpdateState::Idle);
    QCOMPARE(m_ocu->state(), OcuState::Application);
    QVERIFY(!m_sim->calls().contains(RebootToBootloader));
    QCOMPARE(count(QStringLiteral("firmwareUpdateFailed(1)")), 0);
}

QTEST_GUILESS_MAIN(TestOcuFirmwareUpdate)
#include "tst_ocufirmwareupdate.moc"
