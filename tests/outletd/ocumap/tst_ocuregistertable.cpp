/*
 * Presets values on a simulated unit, reads its registers back through request bytes, and compares
 * each word with a literal. The driver's decoders are then given that same literal, so the two
 * codecs are checked against one number and not against each other. Every test function builds its
 * own Unit, so no state passes between functions or data rows. Inside a function the order of
 * calls matters, because commands, configuration writes and exception status reads change what the
 * unit answers next.
 */
#include "ocuerrorcode.h"
#include "ocufirmwareversion.h"
#include "ocuframes.h"
#include "ocuregistermap.h"
#include "ocusimmap.h"
#include "ocusimnames.h"
#include "ocuunit.h"
#include "rtucrc.h"

#include <QTest>

// The unit's register tables, pinned to their values on both sides of the wire: the simulated
// unit encodes each register from its presets, the driver decodes the same word. Each side has
// a codec of its own, so a bit moved on either side fails here.
namespace {
using Words = QList<quint16>;

// A simulated unit asked the way the line asks it, without address and CRC.
class Unit {
public:
    // With the default port 1 the unit's address is 0x51, the first byte of the frames in
    // exceptionStatus() and bootloaderAnswers().
    explicit Unit(int port = 1)
        : m_unit(port)
    {}

    void set(const char* name, const QVariant& value)
    {
        // An empty text means the preset was taken; anything else is the reason it was not, and
        // becomes the failure message.
        const QString failure =
            m_unit.setSimProperty(OcuSimNames::UnitInterface, QString::fromLatin1(name), value);
        // QVERIFY2 returns only from set(). A failed preset marks the test as failed, but the
        // calling test function runs on.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QByteArray ask(const QByteArray& request)
    {
        // No answer at all becomes an empty array, so the callers below treat silence as an answer
        // of size 0.
        return m_unit.answer(request).value_or(QByteArray());
    }
    Words read(int first, int count)
    {
        // Function 0x03 with the first register and the count, high byte first: read(8, 8) asks
        // with 03 00 08 00 08.
        QByteArray request(1, char(0x03));
        appendWord(request, quint16(first));
        appendWord(request, quint16(count));
        const QByteArray answer = ask(request);
        Words words;
        // A good answer holds the function code, a byte count and two bytes per register, so one
        // register makes 4 bytes. Silence or a refusal fails this test and gives an empty list.
        if (answer.size() != 2 + 2 * count || answer.at(0) != 0x03)
            return words;
        // The casts to quint8 stop a char above 0x7f from being sign-extended and filling the
        // upper bits. The bytes 80 04 give 0x8004.
        for (int i = 0; i < count; ++i)
            words << quint16(quint8(answer.at(2 + 2 * i)) << 8 | quint8(answer.at(3 + 2 * i)));
        return words;
    }
    int read(int address)
    {
        const Words words = read(address, 1);
        // A register holds 0 to 65535, so -1 cannot be mistaken for a value. Tests use it to tell
        // "not answered" from a register that reads 0.
        return words.isEmpty() ? -1 : words.first();
    }
    // The answer's function code: 0x06 for an accepted write, 0x86 for a refused one.
    int write(int address, quint16 value)
    {
        QByteArray request(1, char(0x06));
        appendWord(request, quint16(address));
        appendWord(request, value);
        const QByteArray answer = ask(request);
        // Without the quint8 cast a refusal, 0x86, could come out negative where char is signed,
        // and no comparison with 0x86 would match.
        return answer.isEmpty() ? -1 : quint8(answer.at(0));
    }
    // The whole answer frame, as the driver receives it.
    QByteArray frame(const QByteArray& request)
    {
        QByteArray answer = ask(request);
        // Puts the address in front and the CRC behind, because ask() works without both. Silence
        // stays empty instead of becoming a frame of address and CRC alone.
        return answer.isEmpty() ? answer : RtuCrc::appended(char(m_unit.unitAddress()) + answer);
    }
    quint8 address() const { return m_unit.unitAddress(); }

    static void appendWord(QByteArray& bytes, quint16 word)
    {
        // High byte first, as Modbus sends registers: 0x0105 goes out as 01 05.
        bytes.append(char(word >> 8));
        bytes.append(char(word & 0xff));
    }

private:
    OcuUnit m_unit;
};

QString productText(quint16 word)
{
    // Folds the decoded identity into one text that a data row can hold: word 3 gives "application
    // 0", word 2 gives "bootloader 0". For an unknown product the family and boot loader fields
    // are left out of the text.
    const OcuRegisterMap::ProductIdentity id = OcuRegisterMap::decodeProductId(word);
    if (!id.known)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2")
        .arg(id.bootloader ? "bootloader" : "application")
        .arg(int(id.family));
}
} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestOcuRegisterTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void identity_data();
    void identity();
    void texts();
    void controllerStatus_data();
    void controllerStatus();
    void systemStatus();
    void errorStatus();
    void measurements_data();
    void measurements();
    void resetReasons();
    void commandsAndControlWords();
    void configurationAndMode();
    void exceptionStatus();
    void bootloaderAnswers();
};

void TestOcuRegisterTable::identity_data()
{
    // A row holds the preset and its value, the register to read, the word expected there and the
    // text the driver makes of it.
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("decoded");
    // The preset is not always the word on the wire. Product family 0 reads as 3, family 1 as 1,
    // and family 2 as 0xff, which the driver reports as unknown.
    QTest::newRow("vendor") << QByteArray("VendorId") << QVariant(7) << 1 << 7 << "7";
    QTest::newRow("metering application")
        << QByteArray("ProductFamily") << QVariant(0) << 2 << 3 << "application 0";
    QTest::newRow("phase-switching application")
        << QByteArray("ProductFamily") << QVariant(1) << 2 << 1 << "application 1";
    QTest::newRow("unknown product")
        << QByteArray("ProductFamily") << QVariant(2) << 2 << 0xff << "unknown";
    QTest::newRow("revision C") << QByteArray("HardwareRevision") << QVariant(3) << 3 << 3 << "C";
    // Revision 5 still travels as 5, but the driver has no letter for it and returns an empty
    // text.
    QTest::newRow("revision 5") << QByteArray("HardwareRevision") << QVariant(5) << 3 << 5 << "";
    // Register 4 alone is enough for a version: 0x23 gives 0.2.3, with one hex digit each for the
    // last two parts.
    QTest::newRow("short firmware")
        << QByteArray("SoftwareRevision") << QVariant(0x23) << 4 << 0x23 << "v0.2.3";
    QTest::newRow("RCD 0") << QByteArray("RcdType") << QVariant(0) << 16 << 0 << "VAC_N4641_X900";
    QTest::newRow("RCD 1") << QByteArray("RcdType") << QVariant(1) << 16 << 1
                           << "MAGTRON_RCMU101SN_6MK";
    QTest::newRow("version add") << QByteArray("VersionAdd") << QVariant(9) << 19 << 9 << "9";
}

void TestOcuRegisterTable::identity()
{
    QFETCH(QByteArray, preset);
    QFETCH(QVariant, value);
    QFETCH(int, address);
    QFETCH(int, word);
    QFETCH(QString, decoded);
    Unit unit;
    unit.set(preset.constData(), value);
    // Pins the simulated side. A mismatch ends the row here, so the decoders below only run once
    // the word is right.
    QCOMPARE(unit.read(address), word);
    QString text;
    // The address picks the decoder. Registers 1 and 19 fall to the default, as they are plain
    // numbers without a decoder of their own.
    switch (address) {
    case 2:
        text = productText(quint16(word));
        break;
    case 3:
        text =
            OcuRegisterMap::hardwareRevisionLetter(OcuRegisterMap::hardwareRevision(quint16(word)));
        break;
    case 4:
        text = OcuFirmwareVersion::fromRegisters(quint16(word)).toString();
        break;
    case 16:
        text = OcuRegisterMap::rcdTypeText(quint16(word));
        break;
    default:
        text = QString::number(word);
    }
    QCOMPARE(text, decoded);
}

void TestOcuRegisterTable::texts()
{
    Unit unit;
    unit.set("SerialNumber", QStringLiteral("ABC"));
    unit.set("SoftwareRevision", 0x0105);
    unit.set("VersionAdd", 7);
    unit.set("VersionSha", QStringLiteral("abc1234"));
    // Text is packed two characters to a register, the first in the high byte, and padded with
    // zeros: "ABC" is 0x4142, 0x4300 and six empty registers.
    const Words serial = unit.read(8, 8);
    QCOMPARE(serial, (Words{0x4142, 0x4300, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(OcuRegisterMap::decodeText(serial), QStringLiteral("ABC"));
    // A zero byte inside is skipped, it does not end the text.
    QCOMPARE(OcuRegisterMap::decodeText(Words{0x4142, 0x0043}), QStringLiteral("ABC"));
    // Seven characters fill three registers and the high byte of the fourth, so the last word is
    // 0x3400 with a zero low byte.
    const Words sha = unit.read(20, 4);
    QCOMPARE(sha, (Words{0x6162, 0x6331, 0x3233, 0x3400}));
    // The full version comes from three places: 0x0105 in register 4 gives 1.5, register 19 adds
    // the 7, and the text from register 20 follows after "-g".
    QCOMPARE(OcuFirmwareVersion::fromRegisters(quint16(unit.read(4)), quint16(unit.read(19)),
                                               OcuRegisterMap::decodeText(sha))
                 .toString(),
             QStringLiteral("v1.5.7-gabc1234"));
}

void TestOcuRegisterTable::controllerStatus_data()
{
    QTest::addColumn<QVariantMap>("presets");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("cpState");
    QTest::addColumn<int>("cableAmperes");
    QTest::addColumn<int>("contactors"); // L1 1, L2 2, L3 4 as the driver reads them
    // Builds a preset map that turns AutoContactor off and each named property on. Rows with a
    // plain QVariantMap leave AutoContactor as the unit starts with it.
    const auto flags = [](std::initializer_list<const char*> names) {
        QVariantMap map{{"AutoContactor", false}};
        for (const char* name : names)
            map.insert(QString::fromLatin1(name), true);
        return map;
    };
    QVariantMap b32 = flags({"ContactorL1"});
    b32.insert("CpState", 1);
    b32.insert("CableRating", 32);
    // Three fields share the word: the CP state 1 in the lowest bits, cable code 3 shifted by 3
    // (0x18) and the L1 contactor in bit 13 (0x2000), together 0x2019.
    QTest::newRow("B, 32 A, L1 closed") << b32 << 0x2019 << 1 << 32 << 1;
    // State 6 is the highest one used here and still fits in the three bits below the cable code.
    QTest::newRow("X, no cable") << QVariantMap{{"CpState", 6}} << 0x0006 << 6 << 0 << 0;
    // The remaining cable codes. 20 A has code 2, so the word is 2 << 3 = 16; code 3 for 32 A is
    // covered by the first row.
    for (const auto& [rating, code] : {std::pair{13, 1}, {20, 2}, {63, 4}}) {
        QTest::addRow("A, %d A", rating)
            << QVariantMap{{"CableRating", rating}} << (code << 3) << 0 << rating << 0;
    }
    // From here a row sets one flag, and the columns for the other fields stay 0. A flag that
    // spilled into the state, cable or contactor bits would show up there.
    QTest::newRow("fast change") << flags({"FastStateChange"}) << 0x0080 << 0 << 0 << 0;
    QTest::newRow("contactor output") << flags({"ContactorOutput"}) << 0x0100 << 0 << 0 << 0;
    QTest::newRow("EV diode") << flags({"EvDiode"}) << 0x0200 << 0 << 0 << 0;
    QTest::newRow("lock") << flags({"LockFeedback"}) << 0x0400 << 0 << 0 << 0;
    QTest::newRow("fuse") << flags({"FuseFeedback"}) << 0x0800 << 0 << 0 << 0;
    QTest::newRow("L2") << flags({"ContactorL2"}) << 0x4000 << 0 << 0 << 2;
    QTest::newRow("L3") << flags({"ContactorL3"}) << 0x8000 << 0 << 0 << 4;
}

void TestOcuRegisterTable::controllerStatus()
{
    QFETCH(QVariantMap, presets);
    QFETCH(int, word);
    QFETCH(int, cpState);
    QFETCH(int, cableAmperes);
    QFETCH(int, contactors);
    Unit unit;
    // QVariantMap iterates in key order, not in the order of insertion, so AutoContactor is set
    // before the contactor properties where a row has both.
    for (auto it = presets.cbegin(); it != presets.cend(); ++it)
        unit.set(it.key().toLatin1().constData(), *it);
    QCOMPARE(unit.read(258), word);
    using namespace OcuRegisterMap;
    // Qualified because the fetched local variable cpState hides the function of the same name.
    QCOMPARE(OcuRegisterMap::cpState(quint16(word)), cpState);
    // Decoding takes two steps: the code is cut out of the word, then turned into amperes. For
    // 0x2019 that is code 3, then 32.
    QCOMPARE(int(cableRatingAmperes(cableCode(quint16(word)))), cableAmperes);
    int closed = 0;
    // Folds the three per-phase answers into the mask used by the rows: phase 3 sets 1 << 2 = 4.
    for (int phase = 1; phase <= 3; ++phase)
        closed |= contactorFeedback(quint16(word), phase) ? 1 << (phase - 1) : 0;
    QCOMPARE(closed, contactors);
    // The driver's flag bits, one by one.
    QCOMPARE(int(FastStateChange), 0x0080);
    QCOMPARE(int(ContactorOutput), 0x0100);
    QCOMPARE(int(EvDiodeFeedback), 0x0200);
    QCOMPARE(int(LockFeedback), 0x0400);
    QCOMPARE(int(FuseFeedback), 0x0800);
}

void TestOcuRegisterTable::systemStatus()
{
    using namespace OcuRegisterMap;
    // The driver's names for the bits are pinned first, so the sums in the rest of this function
    // can be read against them.
    QCOMPARE((QList<int>{ApplicationInvalid, NoBootloader, EnergyMeterReady, ThreePhases,
                         RcdSelfTestRunning, ConfigurationMissing}),
             (QList<int>{0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x8000}));
    Unit unit;
    // Fresh from power-on: meter ready, configuration missing.
    QCOMPARE(unit.read(5), 0x8004);
    unit.set("HasBootloader", false);
    // A missing boot loader adds 0x0002 to the 0x8004 from power-on.
    QCOMPARE(unit.read(5), 0x8006);
    // Accepting a configuration clears the missing-configuration bit, and bit 0 of the word asks
    // for three phases. The status goes from 0x8006 to 0x0006 plus 0x0008, which is 0x000e.
    QCOMPARE(unit.write(257, 0x0001), 0x06);
    QCOMPARE(unit.read(5), 0x000e);
    // A whole minute keeps the self-test running until the status is read; a short one could be
    // over by then and bit 0x0010 gone.
    unit.set("SelfTestDurationMs", 60000);
    // 128 is the self-test command, pinned in commandsAndControlWords(). It adds 0x0010 to 0x000e.
    QCOMPARE(unit.write(7, 128), 0x06);
    QCOMPARE(unit.read(5), 0x001e);
    unit.set("ApplicationValid", false);
    unit.set("Bootloader", true);
    // In the boot loader the bits for meter, phases and self-test are gone. Only the invalid
    // application (1) and the missing boot loader (2) remain.
    QCOMPARE(unit.read(5), 0x0003);
}

void TestOcuRegisterTable::errorStatus()
{
    using E = OcuErrorCode;
    const QList<std::pair<int, E>> bits = {
        {15, E::VacTriggeredDC},
        {14, E::VacTriggeredAC},
        {13, E::VacError},
        {12, E::Temperature1},
        {11, E::Temperature2},
        {10, E::EvDiode},
        {9, E::RelayWelded},
        {8, E::LockError},
        {7, E::FuseError},
        {6, E::Contactor},
        {3, E::EnergyMeter},
        {4, E::GPIOExpander},
        {2, E::SelfTestFailed},
        {1, E::MasterHeartbeatMissing},
        {0, E::VacCalibrationFailed},
    };
    Unit unit;
    // Walks one bit at a time. The preset replaces the whole register, so no bit is left over from
    // the previous round and exactly one code must come out.
    for (const auto& [bit, code] : bits) {
        unit.set("ChargeErrorStatus", 1 << bit);
        const int word = unit.read(259);
        QCOMPARE(word, 1 << bit);
        QCOMPARE(OcuErrors::errorCodesFromRegister(quint16(word)), QList<E>{code});
    }
    // Bit 5 has no code and is dropped without an entry.
    QCOMPARE(OcuErrors::errorCodesFromRegister(0x0020), QList<E>{});
    // The codes come out from the highest bit down: bit 15 before bit 0.
    QCOMPARE(OcuErrors::errorCodesFromRegister(0x8001),
             (QList<E>{E::VacTriggeredDC, E::VacCalibrationFailed}));
}

void TestOcuRegisterTable::measurements_data()
{
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("word");
    QTest::addColumn<double>("decoded");
    // Temperatures are sent with 40 added, so that values below zero fit an unsigned word: -5
    // becomes 35 and 70 becomes 110.
    QTest::newRow("meter temperature")
        << QByteArray("TemperatureEnergyMeter") << QVariant(-5) << 260 << 35 << -5.0;
    QTest::newRow("low limit") << QByteArray("TemperatureLowLimit") << QVariant(10) << 261 << 50
                               << 10.0;
    QTest::newRow("high limit") << QByteArray("TemperatureHighLimit") << QVariant(70) << 262 << 110
                                << 70.0;
    QTest::newRow("NTC") << QByteArray("TemperatureNTC") << QVariant(25) << 263 << 65 << 25.0;
    // The CP voltage sits in the high byte in tenths of a volt: 9.0 V is 90, or 0x5a, with a low
    // byte of 0.
    QTest::newRow("CP voltage") << QByteArray("CpVoltage") << QVariant(9.0) << 264 << 0x5a00 << 9.0;
    // Currents travel in thousandths of an ampere: 16.25 A is 16250.
    QTest::newRow("L1 current") << QByteArray("CurrentL1") << QVariant(16.25) << 512 << 16250
                                << 16.25;
    QTest::newRow("L2 current") << QByteArray("CurrentL2") << QVariant(15.5) << 513 << 15500
                                << 15.5;
    QTest::newRow("L3 current") << QByteArray("CurrentL3") << QVariant(10.0) << 514 << 10000
                                << 10.0;
    QTest::newRow("N current") << QByteArray("CurrentN") << QVariant(1.5) << 515 << 1500 << 1.5;
    // Voltages travel in hundredths of a volt: 230.12 V is 23012.
    QTest::newRow("L1 voltage") << QByteArray("VoltageL1") << QVariant(230.12) << 516 << 23012
                                << 230.12;
    QTest::newRow("L2 voltage") << QByteArray("VoltageL2") << QVariant(231.0) << 517 << 23100
                                << 231.0;
    QTest::newRow("L3 voltage") << QByteArray("VoltageL3") << QVariant(229.5) << 518 << 22950
                                << 229.5;
    // The relay counters are sent and compared unscaled.
    QTest::newRow("hard relay count")
        << QByteArray("RelayCounterHard") << QVariant(120) << 768 << 120 << 120.0;
    QTest::newRow("soft relay count")
        << QByteArray("RelayCounterSoft") << QVariant(4) << 769 << 4 << 4.0;
}

void TestOcuRegisterTable::measurements()
{
    QFETCH(QByteArray, preset);
    QFETCH(QVariant, value);
    QFETCH(int, address);
    QFETCH(int, word);
    QFETCH(double, decoded);
    Unit unit;
    unit.set(preset.constData(), value);
    QCOMPARE(unit.read(address), word);
    using namespace OcuRegisterMap;
    const quint16 raw = quint16(word);
    // Starts from the raw word, which stays as it is for the relay counters at 768 and 769; the
    // address ranges below choose a scale for the others.
    double value2 = raw;
    if (address >= 260 && address <= 263)
        value2 = temperatureCelsius(raw);
    else if (address == 264)
        value2 = controlPilotVoltage(raw);
    else if (address >= 512 && address <= 515)
        value2 = currentAmperes(raw);
    else if (address >= 516 && address <= 518)
        value2 = voltageVolts(raw);
    // Scaled values are floating point and need not match the literal exactly. The margin is far
    // below the smallest step on the wire, 0.001 A.
    QVERIFY2(qAbs(value2 - decoded) < 1e-6, qPrintable(QString::number(value2)));
}

void TestOcuRegisterTable::resetReasons()
{
    // Reason codes 0 to 13 and their bits.
    const QList<int> bits = {10, 11, 12, 13, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // The position in the list is the reason code and the entry is its bit: code 0 is bit 10
    // (0x0400), code 4 is bit 9 (0x0200). Both codecs are held to the same list.
    for (int code = 0; code < bits.size(); ++code) {
        QCOMPARE(OcuSimMap::resetBit(code), quint16(1u << bits[code]));
        QCOMPARE(OcuRegisterMap::resetReasonBit(code), quint16(1u << bits[code]));
    }
    QCOMPARE(OcuSimMap::ResetSummary, quint16(0x8000));
    QCOMPARE(OcuRegisterMap::ResetSummaryBit, quint16(0x8000));
    // Thread0 first, then PowerOn and WatchDog.
    QCOMPARE(OcuRegisterMap::resetReasons(0x2401), (QList<int>{13, 0, 3}));
    // The simulated unit reports its power-on with the summary bit and clears what is written.
    Unit unit;
    // 0x8400 is the summary bit plus bit 10, which is reason code 0.
    QCOMPARE(unit.read(6), 0x8400);
    QCOMPARE(unit.write(6, 0x0400), 0x06);
    // Clearing the last reason does not clear the summary bit. It needs a write of its own, after
    // which the register reads 0.
    QCOMPARE(unit.read(6), 0x8000);
    QCOMPARE(unit.write(6, 0x8000), 0x06);
    QCOMPARE(unit.read(6), 0);
}

void TestOcuRegisterTable::commandsAndControlWords()
{
    // One bit per command. The two enums name some commands differently, so both are listed in the
    // same order against these values.
    const QList<int> values = {1, 2, 4, 8, 16, 32, 64, 128};
    using C = OcuRegisterMap::OcuGeneralCommand;
    using S = OcuSimMap::Command;
    QCOMPARE((QList<int>{int(C::Reboot), int(C::RebootToBootloader), int(C::EnableFlashProgramming),
                         int(C::StartApplication), int(C::EraseApplication), int(C::Unlock),
                         int(C::Lock), int(C::RunRcdSelfTest)}),
             values);
    QCOMPARE((QList<int>{int(S::Reboot), int(S::RebootToBootloader), int(S::EnableFlash),
                         int(S::StartApplication), int(S::EraseApplication), int(S::Unlock),
                         int(S::Lock), int(S::RcdSelfTest)}),
             values);

    // Charge current in quarter amperes in bits 0 to 7, phase output in bits 13 to 15.
    QCOMPARE(OcuRegisterMap::withChargeCurrent(0, 16.0), quint16(64));
    QCOMPARE(OcuRegisterMap::withChargeCurrent(0, 6.0), quint16(24));
    // 100 A would be 400 quarters and does not fit in eight bits, so the driver stops at 255,
    // which the unit reads as 63.75 A.
    QCOMPARE(OcuRegisterMap::withChargeCurrent(0, 100.0), quint16(255));
    QCOMPARE(OcuSimMap::offeredAmperes(64), 16.0);
    QCOMPARE(OcuSimMap::offeredAmperes(255), 63.75);
    // The phase output is shifted up by 13 bits: 4 << 13 is 0x8000, 1 << 13 is 0x2000.
    QCOMPARE(OcuRegisterMap::withPhaseOutput(0, 4), quint16(0x8000));
    QCOMPARE(OcuRegisterMap::withPhaseOutput(0, 1), quint16(0x2000));
    QCOMPARE(OcuSimMap::phaseOutputOf(0x8000), 4);
    Unit unit;
    QCOMPARE(unit.write(256, 64), 0x06);
    QCOMPARE(unit.read(256), 64);
    // Bits 8 to 12 stay 0; a metering unit takes no phase output.
    QCOMPARE(unit.write(256, 0x0100), 0x86);
    QCOMPARE(unit.write(256, 0x2000), 0x86);
    Unit switching;
    switching.set("ProductFamily", 1);
    // With product family 1 the same kind of word is accepted: phase output 4 together with 16 A.
    QCOMPARE(switching.write(256, 0x8000 | 64), 0x06);
    // 0xa000 carries 5 in bits 13 to 15, which even a phase-switching unit refuses.
    QCOMPARE(switching.write(256, 0xa000), 0x86);
}

void TestOcuRegisterTable::configurationAndMode()
{
    using namespace OcuRegisterMap;
    ConfigurationSettings settings;
    settings.phases = 3;
    settings.energyMeterType = 3;
    settings.contactorCheck = true;
    settings.fuseCheck = true;
    settings.plugLockEngine = 3;
    settings.allowChargingOnLockError = false;
    settings.connectorType = 3;
    settings.fuseAmperes = 32;
    // The high byte is the fuse rating, 0x20 for 32 A; the other settings share the low byte,
    // 0x2f.
    QCOMPARE(encodeConfiguration(settings), quint16(0x202f));
    settings.allowChargingOnLockError = true;
    settings.connectorType = 2;
    // The two changed settings alter only the low byte, from 0x2f to 0xcf: bit 5 drops out, bits 6
    // and 7 come in.
    QCOMPARE(encodeConfiguration(settings), quint16(0x20cf));
    QCOMPARE(configurationFuse(0x202f), 32);

    Unit unit;
    // The unit must accept the very word that the driver's encoder produced above.
    QCOMPARE(unit.write(257, 0x202f), 0x06);
    QCOMPARE(OcuSimMap::fuseOf(0x202f), 32);
    // Bit 0 of the configuration shows up as the three-phase flag in the system status. The mask
    // leaves the other status bits to systemStatus().
    QCOMPARE(unit.read(5) & 0x0008, 0x0008);
    // Bit 4 is always 0; the two lock kinds exclude each other.
    QCOMPARE(unit.write(257, 0x0010), 0x86);
    QCOMPARE(unit.write(257, 0x0060), 0x86);

    // The driver's upper limit must be the last mode the unit accepts: 2 is stored, 3 is refused.
    QCOMPARE(int(MaxCpStateMode), 2);
    QCOMPARE(unit.write(773, 2), 0x06);
    QCOMPARE(unit.read(773), 2);
    QCOMPARE(unit.write(773, 3), 0x86);
}

void TestOcuRegisterTable::exceptionStatus()
{
    using namespace OcuRegisterMap;
    QCOMPARE((QList<int>{BootloaderRunning, ChargeErrorStatusChanged, ChargeControllerStatusChanged,
                         UnitWasReset, SystemStatusChanged}),
             (QList<int>{0x01, 0x10, 0x20, 0x40, 0x80}));
    Unit unit;
    // The request holds address and function code without a CRC. mid(1) below drops the address,
    // since Unit::frame() takes the bare request and adds address and CRC to the answer.
    const QByteArray request = OcuFrames::exceptionStatusRequest(unit.address());
    QCOMPARE(request, QByteArray::fromHex("5107"));
    // The first answer after power-on reports every register and the reset.
    QCOMPARE(OcuFrames::exceptionStatusFromAnswer(unit.address(), unit.frame(request.mid(1))),
             std::optional<quint8>(0xf0));
    // An answer uses up the reported changes, so a second request with nothing in between reads 0.
    // The steps below depend on this: each shows only the change made since the previous answer.
    QCOMPARE(OcuFrames::exceptionStatusFromAnswer(unit.address(), unit.frame(request.mid(1))),
             std::optional<quint8>(0x00));
    unit.set("CpState", 1);
    QCOMPARE(OcuFrames::exceptionStatusFromAnswer(unit.address(), unit.frame(request.mid(1))),
             std::optional<quint8>(0x20));
    unit.set("ChargeErrorStatus", 0x0002);
    QCOMPARE(OcuFrames::exceptionStatusFromAnswer(unit.address(), unit.frame(request.mid(1))),
             std::optional<quint8>(0x10));
    // In the boot loader only its own bit is reported, without any of the change bits.
    unit.set("Bootloader", true);
    QCOMPARE(OcuFrames::exceptionStatusFromAnswer(unit.address(), unit.frame(request.mid(1))),
             std::optional<quint8>(0x01));
}

void TestOcuRegisterTable::bootloaderAnswers()
{
    Unit unit;
    unit.set("Bootloader", true);
    unit.set("BootloaderRevision", 0x11);
    // What the boot loader answers: identity, firmware, status and serial; nothing else.
    QCOMPARE(unit.read(2), 2);
    // The product word tells boot loader from application: family 0 reads 2 here and 3 in the
    // application.
    QCOMPARE(productText(quint16(unit.read(2))), QStringLiteral("bootloader 0"));
    // Register 4 now carries the boot loader's own revision.
    QCOMPARE(unit.read(4), 0x11);
    QCOMPARE(unit.read(8, 8).size(), 8);
    // -1 means no usable answer, which differs from a register that reads 0.
    QCOMPARE(unit.read(256), -1);
    QCOMPARE(unit.read(3), -1);
    unit.set("ProductFamily", 1);
    // 0 is a real answer here, the boot loader of family 1.
    QCOMPARE(unit.read(2), 0);

    // Command 4, enabling flash programming, is written to register 7.
    const QByteArray enable = OcuFrames::commandWriteRequest(unit.address(), 7, 4);
    QCOMPARE(enable, QByteArray::fromHex("510600070004"));
    QByteArray answer = unit.frame(enable.mid(1));
    // The boot loader does not echo the written 4 but puts 1 in its place. left(6) cuts off the
    // two CRC bytes.
    QCOMPARE(answer.left(6), QByteArray::fromHex("510600070001"));
    QVERIFY(OcuFrames::commandWriteAnswerOk(enable, answer, true));
    unit.set("BootloaderAccepts", false);
    answer = unit.frame(enable.mid(1));
    QCOMPARE(answer.left(6), QByteArray::fromHex("510600070000"));
    // With true as the last argument the driver reads the value as a verdict, where 1 passes and 0
    // fails. With false the same 0 is let through.
    QVERIFY(!OcuFrames::commandWriteAnswerOk(enable, answer, true));
    QVERIFY(OcuFrames::commandWriteAnswerOk(enable, answer, false));
}

// The class is defined in a .cpp file, so the moc output has to be included below for its
// meta-object to be compiled in.
QTEST_GUILESS_MAIN(TestOcuRegisterTable)
#include "tst_ocuregistertable.moc"
