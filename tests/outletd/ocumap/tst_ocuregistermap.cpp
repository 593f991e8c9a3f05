/*
 * Pins the coding of the registers and frames to literal words, texts and bytes, without a line or
 * a simulator. In the table-driven tests a _data method fills the rows and the method of the same
 * name fetches them, so a column and its QFETCH must agree in name and type. Where a value can be
 * coded both ways, the tests go there and back, so that driver and simulator can't drift apart
 * unnoticed. The tests share no state and may run in any order.
 */
#include "ocuerrorcode.h"
#include "ocufirmwareversion.h"
#include "ocuframes.h"
#include "ocuregistermap.h"

#include <QTest>

#include <cmath>

using namespace OcuRegisterMap;

using Words = QList<quint16>;
using Codes = QList<OcuErrorCode>;
using Reasons = QList<int>;

namespace {
// Lets frames be written as hex text, two digits for each byte.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}
} // namespace

// The control unit's register map: the coding of every register group and of the raw frames,
// as the driver and the simulator both use it.
class TestOcuRegisterMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registerNames_data();
    void registerNames();
    void productId_data();
    void productId();
    void chargeErrorStatus_data();
    void chargeErrorStatus();
    void errorTexts();
    void resetStatus_data();
    void resetStatus();
    void chargeControllerStatus_data();
    void chargeControllerStatus();
    void chargeControl_data();
    void chargeControl();
    void phaseOutput_data();
    void phaseOutput();
    void configuration_data();
    void configuration();
    void firmwareVersion_data();
    void firmwareVersion();
    void firmwareVersionEquality();
    void textRegisters_data();
    void textRegisters();
    void scaledValues();
    void valueTexts();
    void generalCommands();
    void commandWriteFrames_data();
    void commandWriteFrames();
    void exceptionStatusFrames_data();
    void exceptionStatusFrames();
    void fileRecordFrames();
};

void TestOcuRegisterMap::registerNames_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("name");
    // The names carry the address in hex without leading zeros, so 256 appears as 0x100 and 15 as
    // 0xf.
    QTest::newRow("charge control") << 256 << "ChargeControl (0x100)";
    QTest::newRow("iso 15118") << 773 << "Iso15118 (0x305)";
    QTest::newRow("last serial part") << 15 << "SerialNumberPart8 (0xf)";
    QTest::newRow("first register") << 1 << "VendorId (0x1)";
    QTest::newRow("log-only version") << 18 << "FwVersion (0x12)";
    QTest::newRow("energy low word") << 520 << "EnergyMeterEnergyLowWord (0x208)";
    // The map has holes: 17 lies between two named registers, 15 and 18. A range check from first
    // to last address would not be enough.
    QTest::newRow("gap at 17") << 17 << "UnknownRegister";
    QTest::newRow("zero") << 0 << "UnknownRegister";
    QTest::newRow("after the map") << 774 << "UnknownRegister";
    QTest::newRow("between blocks") << 266 << "UnknownRegister";
    QTest::newRow("negative") << -1 << "UnknownRegister";
}

void TestOcuRegisterMap::registerNames()
{
    QFETCH(int, address);
    QFETCH(QString, name);
    QCOMPARE(registerName(address), name);
    // Both functions must agree on each address, gaps and negative numbers included.
    QCOMPARE(isNamedRegister(address), name != QLatin1String("UnknownRegister"));
}

void TestOcuRegisterMap::productId_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("family");
    // Bit 0 tells the application (1) from the boot loader (0), and bit 1 the metering family (1)
    // from the switching one (0). Values from 4 on are not taken apart: 0xffff has both bits set
    // and is still unknown.
    QTest::newRow("0 boot loader, switching")
        << 0 << true << true << int(OcuProductFamily::PhaseSwitching);
    QTest::newRow("1 application, switching")
        << 1 << true << false << int(OcuProductFamily::PhaseSwitching);
    QTest::newRow("2 boot loader, metering")
        << 2 << true << true << int(OcuProductFamily::Metering);
    QTest::newRow("3 application, metering")
        << 3 << true << false << int(OcuProductFamily::Metering);
    QTest::newRow("4 unknown") << 4 << false << false << int(OcuProductFamily::UnknownProduct);
    QTest::newRow("0xffff unknown")
        << 0xffff << false << false << int(OcuProductFamily::UnknownProduct);
}

void TestOcuRegisterMap::productId()
{
    QFETCH(int, value);
    QFETCH(bool, known);
    QFETCH(bool, bootloader);
    QFETCH(int, family);
    const ProductIdentity identity = decodeProductId(quint16(value));
    QCOMPARE(identity.known, known);
    QCOMPARE(identity.bootloader, bootloader);
    QCOMPARE(int(identity.family), family);
    // What a unit of that kind reports decodes to the same kind.
    const quint16 encoded = encodeProductId(bootloader, OcuProductFamily(family));
    QCOMPARE(decodeProductId(encoded).family, identity.family);
    if (known)
        QCOMPARE(int(encoded), value);
}

void TestOcuRegisterMap::chargeErrorStatus_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<Codes>("codes");
    // The lists are compared in order. Bit 15 comes first and bit 0 last, but the energy meter
    // (bit 3) stands before the expander (bit 4), so the order is not simply that of the bits.
    QTest::newRow("none") << 0x0000 << Codes{};
    QTest::newRow("bits 15 and 0")
        << 0x8001 << Codes{OcuErrorCode::VacTriggeredDC, OcuErrorCode::VacCalibrationFailed};
    QTest::newRow("bit 5 is ignored") << 0x0020 << Codes{};
    QTest::newRow("bit 3 energy meter") << 0x0008 << Codes{OcuErrorCode::EnergyMeter};
    QTest::newRow("bit 4 expander") << 0x0010 << Codes{OcuErrorCode::GPIOExpander};
    QTest::newRow("bit 14") << 0x4000 << Codes{OcuErrorCode::VacTriggeredAC};
    QTest::newRow("bits 6 to 9") << 0x03c0
                                 << Codes{OcuErrorCode::RelayWelded, OcuErrorCode::LockError,
                                          OcuErrorCode::FuseError, OcuErrorCode::Contactor};
    // Sixteen bits give fifteen codes, since bit 5 has none.
    QTest::newRow("all bits") << 0xffff
                              << Codes{OcuErrorCode::VacTriggeredDC,
                                       OcuErrorCode::VacTriggeredAC,
                                       OcuErrorCode::VacError,
                                       OcuErrorCode::Temperature1,
                                       OcuErrorCode::Temperature2,
                                       OcuErrorCode::EvDiode,
                                       OcuErrorCode::RelayWelded,
                                       OcuErrorCode::LockError,
                                       OcuErrorCode::FuseError,
                                       OcuErrorCode::Contactor,
                                       OcuErrorCode::EnergyMeter,
                                       OcuErrorCode::GPIOExpander,
                                       OcuErrorCode::SelfTestFailed,
                                       OcuErrorCode::MasterHeartbeatMissing,
                                       OcuErrorCode::VacCalibrationFailed};
}

void TestOcuRegisterMap::chargeErrorStatus()
{
    QFETCH(int, value);
    QFETCH(Codes, codes);
    QCOMPARE(OcuErrors::errorCodesFromRegister(quint16(value)), codes);
    // Back to the register: every bit but the ignored bit 5.
    QCOMPARE(int(OcuErrors::registerFromErrorCodes(codes)), value & ~0x0020);
}

void TestOcuRegisterMap::errorTexts()
{
    QCOMPARE(OcuErrors::text(OcuErrorCode::NoError), QStringLiteral("NoError"));
    QCOMPARE(OcuErrors::text(OcuErrorCode::GPIOExpander), QStringLiteral("GPIOExpander"));
    QCOMPARE(OcuErrors::text(OcuErrorCode::RelayCounterReached),
             QStringLiteral("RelayCounterReached"));
    // 0x0003 is no enumerator of the type; the text function must have an answer for such a value
    // too.
    QCOMPARE(OcuErrors::text(OcuErrorCode(0x0003)), QStringLiteral("UnknownError"));
    // The daemon's own code has no register bit.
    QCOMPARE(int(OcuErrors::registerFromErrorCodes({OcuErrorCode::RelayCounterReached})), 0);
}

void TestOcuRegisterMap::resetStatus_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<Reasons>("reasons");
    QTest::addColumn<Words>("acknowledgements");
    QTest::addColumn<QStringList>("texts");
    // 0x2401 has bits 13, 10 and 0 set. A reason code is not its bit number: bit 0 is code 13, bit
    // 10 is code 0 and bit 13 is code 3. The acknowledgement for a code is the bit it came from.
    QTest::newRow("0x2401") << 0x2401 << Reasons{13, 0, 3} << Words{0x0001, 0x0400, 0x2000}
                            << QStringList{"Thread0_System", "PowerOn", "WatchDog"};
    // Bit 15 is set along with the others here and adds neither a reason nor an acknowledgement.
    QTest::newRow("summary bit is no reason") << 0x8401 << Reasons{13, 0} << Words{0x0001, 0x0400}
                                              << QStringList{"Thread0_System", "PowerOn"};
    // Bits 11, 5 and 4: the thread codes 8 and 9 come first, with code 8 on bit 5 and code 9 on
    // bit 4, then code 1 on bit 11.
    QTest::newRow("threads before the others")
        << 0x0830 << Reasons{8, 9, 1} << Words{0x0020, 0x0010, 0x0800}
        << QStringList{"Thread5", "Thread4_EnergyMeter", "External"};
    QTest::newRow("none") << 0x0000 << Reasons{} << Words{} << QStringList{};
    QTest::newRow("bits 14 and 15 only") << 0xc000 << Reasons{} << Words{} << QStringList{};
}

void TestOcuRegisterMap::resetStatus()
{
    QFETCH(int, value);
    QFETCH(Reasons, reasons);
    QFETCH(Words, acknowledgements);
    QFETCH(QStringList, texts);
    QCOMPARE(resetReasons(quint16(value)), reasons);
    Words bits;
    QStringList reasonTexts;
    for (const int code : reasons) {
        // Built in the order of the reasons, so the comparison also shows that each
        // acknowledgement belongs to the reason at the same place.
        bits << resetReasonBit(code);
        reasonTexts << resetReasonText(code);
    }
    QCOMPARE(bits, acknowledgements);
    QCOMPARE(reasonTexts, texts);
    // Code 14 has a text of its own but no bit, while codes outside the table get a different
    // text. The two must not be mixed up.
    QCOMPARE(resetReasonText(14), QStringLiteral("Unknown"));
    QCOMPARE(resetReasonText(15), QStringLiteral("UnknownReason"));
    QCOMPARE(resetReasonText(-1), QStringLiteral("UnknownReason"));
    QCOMPARE(int(resetReasonBit(14)), 0);
}

void TestOcuRegisterMap::chargeControllerStatus_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("cp");
    QTest::addColumn<int>("cable");
    QTest::addColumn<int>("rating");
    QTest::addColumn<int>("flags");
    // 0x2019 taken apart: the lowest three bits are 1 for the CP state, the next three are 3 for
    // the cable code, and bit 13 is the contactor feedback of L1.
    QTest::newRow("B, 32 A cable, L1 closed") << 0x2019 << 1 << 3 << 32 << int(ContactorFeedbackL1);
    QTest::newRow("X, no cable") << 0x0006 << 6 << 0 << 0 << 0;
    // 0xe122 holds state 2, cable code 4, the contactor output in bit 8 and the feedback of the
    // three phases in the top three bits.
    QTest::newRow("C, 63 A, output and three phases")
        << 0xe122 << 2 << 4 << 63 << int(ContactorOutput | ContactorFeedbackMask);
    // 0x0c08 has cable code 1 and the two feedback bits 10 and 11; the CP state is 0.
    QTest::newRow("A, 13 A, lock and fuse")
        << 0x0c08 << 0 << 1 << 13 << int(LockFeedback | FuseFeedback);
    // 0x29 is binary 101 001, so the code itself reads as 5, but no rating belongs to it.
    QTest::newRow("code 5 is no rating") << 0x0029 << 1 << 5 << 0 << 0;
    // The three state bits are all set here; 7 is passed on as it is, next to the flags in bits 7
    // and 9.
    QTest::newRow("fast change, diode, state 7")
        << 0x0287 << 7 << 0 << 0 << int(FastStateChange | EvDiodeFeedback);
}

void TestOcuRegisterMap::chargeControllerStatus()
{
    QFETCH(int, value);
    QFETCH(int, cp);
    QFETCH(int, cable);
    QFETCH(int, rating);
    QFETCH(int, flags);
    const quint16 status = quint16(value);
    QCOMPARE(cpState(status), cp);
    QCOMPARE(cableCode(status), cable);
    QCOMPARE(int(cableRatingAmperes(cableCode(status))), rating);
    // The flags column holds the expected bits, so a phase whose bit is missing there must read as
    // open.
    for (int phase = 1; phase <= 3; ++phase)
        QCOMPARE(contactorFeedback(status, phase), (flags & contactorFeedbackBit(phase)) != 0);
    // Phases count from 1 to 3; anything else reads as open instead of testing a neighbouring bit.
    QCOMPARE(contactorFeedback(status, 0), false);
    QCOMPARE(contactorFeedback(status, 4), false);
    // State, cable code and flags together must give the full word again, which shows that no bit
    // of these rows is lost in decoding.
    QCOMPARE(int(encodeChargeControllerStatus(cp, cable, quint16(flags))), value);
    // Codes 0 and 5 both have the rating 0, so there is no way back from 0 to one code.
    if (rating != 0)
        QCOMPARE(cableCodeForRating(rating), cable);
}

void TestOcuRegisterMap::chargeControl_data()
{
    QTest::addColumn<double>("amperes");
    QTest::addColumn<int>("quarters");
    // The current is held in quarters of an ampere: 16 x 4 = 64.
    QTest::newRow("16 A") << 16.0 << 64;
    QTest::newRow("6 A") << 6.0 << 24;
    // 6.1 x 4 = 24.4 is cut to 24, so the unit is given 6.0 A and never more than was asked for.
    QTest::newRow("6.1 A cut") << 6.1 << 24;
    QTest::newRow("float 6.1 A cut") << double(6.1f) << 24;
    QTest::newRow("63.75 A") << 63.75 << 255;
    // 64 x 4 = 256 needs nine bits. Without the limit the low byte would become 0 and the current
    // would drop to nothing.
    QTest::newRow("64 A held, not wrapped to 0") << 64.0 << 255;
    QTest::newRow("100 A held") << 100.0 << 255;
    QTest::newRow("0 A") << 0.0 << 0;
    QTest::newRow("negative") << -6.0 << 0;
    // Not a number has to end as 0 A, just like a negative current.
    QTest::newRow("NaN") << double(NAN) << 0;
}

void TestOcuRegisterMap::chargeControl()
{
    QFETCH(double, amperes);
    QFETCH(int, quarters);
    QCOMPARE(int(quarterAmperes(amperes)), quarters);
    // The phase bits stay as they were.
    const quint16 word = withChargeCurrent(0x4000 | 0x0011, amperes);
    QCOMPARE(int(word), 0x4000 | quarters);
    QCOMPARE(chargeCurrent(word), quarters / 4.0);
}

void TestOcuRegisterMap::phaseOutput_data()
{
    QTest::addColumn<int>("phases");
    QTest::addColumn<int>("word");
    // The test starts from 0x6040, three phases and 16 A. The phase count sits in the top three
    // bits, so 2 gives 0x4000 and 4 gives 0x8000, and the 0x40 of the current must survive.
    QTest::newRow("0") << 0 << 0x0040;
    QTest::newRow("2") << 2 << 0x4040;
    QTest::newRow("4") << 4 << 0x8040;
    // 5 would fit into three bits, so it has to be refused by a check of its own; the word then
    // keeps its three phases.
    QTest::newRow("5 changes nothing") << 5 << 0x6040;
    QTest::newRow("-1 changes nothing") << -1 << 0x6040;
}

void TestOcuRegisterMap::phaseOutput()
{
    QFETCH(int, phases);
    QFETCH(int, word);
    QCOMPARE(int(withPhaseOutput(0x6040, phases)), word);
    // The full qualification is needed because the test method of the same name hides the function
    // from the namespace.
    QCOMPARE(OcuRegisterMap::phaseOutput(quint16(word)), word >> 13);
}

void TestOcuRegisterMap::configuration_data()
{
    QTest::addColumn<int>("phases");
    QTest::addColumn<int>("meter");
    QTest::addColumn<bool>("contactorCheck");
    QTest::addColumn<bool>("fuseCheck");
    QTest::addColumn<int>("lockEngine");
    QTest::addColumn<bool>("allowOnLockError");
    QTest::addColumn<int>("connector");
    QTest::addColumn<int>("fuse");
    QTest::addColumn<int>("word");
    // The high byte is the fuse in amperes, 0x20 for 32 A, and the low byte 0x2f holds the option
    // bits.
    QTest::newRow("three phases, own meter, checks, lock 3, socket, 32 A")
        << 3 << 3 << true << true << 3 << false << 3 << 32 << 0x202f;
    // 0x10 is the 16 A fuse. The lock drive 3 that allows charging on a lock error leaves 0x40 as
    // the only option bit.
    QTest::newRow("lock 3 allowing charging on error")
        << 1 << 2 << false << false << 3 << true << 3 << 16 << 0x1040;
    // The permission to charge on a lock error is set here but has no effect, as the lock drive
    // isn't 3. What remains, 0x0a, comes from the meter and the fuse check.
    QTest::newRow("other lock drive sets neither bit")
        << 1 << 3 << false << true << 1 << true << 0 << 16 << 0x100a;
    QTest::newRow("fixed cable") << 3 << -1 << false << false << 0 << false << 2 << 20 << 0x1481;
    // Only three phases set bit 0; two phases encode like a single one.
    QTest::newRow("two phases count as one")
        << 2 << 0 << false << false << 0 << false << 1 << 0 << 0x0000;
    // 300 is 0x12c and would spill out of its byte, so it is held to 255.
    QTest::newRow("fuse held to one byte")
        << 1 << 0 << false << false << 0 << false << 0 << 300 << 0xff00;
    QTest::newRow("negative fuse") << 1 << 0 << false << false << 0 << false << 0 << -5 << 0x0000;
}

void TestOcuRegisterMap::configuration()
{
    ConfigurationSettings settings;
    QFETCH(int, phases);
    QFETCH(int, meter);
    QFETCH(bool, contactorCheck);
    QFETCH(bool, fuseCheck);
    QFETCH(int, lockEngine);
    QFETCH(bool, allowOnLockError);
    QFETCH(int, connector);
    QFETCH(int, fuse);
    QFETCH(int, word);
    settings.phases = phases;
    settings.energyMeterType = meter;
    settings.contactorCheck = contactorCheck;
    settings.fuseCheck = fuseCheck;
    settings.plugLockEngine = lockEngine;
    settings.allowChargingOnLockError = allowOnLockError;
    settings.connectorType = connector;
    settings.fuseAmperes = fuse;
    const quint16 encoded = encodeConfiguration(settings);
    QCOMPARE(int(encoded), word);
    // Bits the map reserves must stay 0 whatever the settings are.
    QCOMPARE(int(encoded & ConfigurationReservedMask), 0);
    // Reads back the limited value: 300 gives 255 and -5 gives 0.
    QCOMPARE(configurationFuse(encoded), qBound(0, fuse, 255));
}

void TestOcuRegisterMap::firmwareVersion_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("additional");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    // A word up to 255 is the short form, with one digit in each half of the byte: 0x23 is minor 2
    // and patch 3, and the major version is 0.
    QTest::newRow("short 0x23") << 0x23 << 0 << ""
                                << "v0.2.3" << 0 << 2 << 3;
    // The short form has no room for extras, so neither the 7 nor the revision may show up in the
    // text.
    QTest::newRow("short ignores extras") << 0x23 << 7 << "abc1234"
                                          << "v0.2.3" << 0 << 2 << 3;
    QTest::newRow("short 255") << 255 << 0 << ""
                               << "v0.15.15" << 0 << 15 << 15;
    // From 256 on the high byte is the major and the low byte the minor version. The third number
    // in the text is the additional register, while patch() stays 0.
    QTest::newRow("long 0x0105") << 0x0105 << 7 << "abc1234"
                                 << "v1.5.7-gabc1234" << 1 << 5 << 0;
    // The smallest long word. Without a revision the text still ends in "-g".
    QTest::newRow("long 256 without extras") << 256 << 0 << ""
                                             << "v1.0.0-g" << 1 << 0 << 0;
}

void TestOcuRegisterMap::firmwareVersion()
{
    QFETCH(int, raw);
    QFETCH(int, additional);
    QFETCH(QString, revision);
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    const auto version =
        OcuFirmwareVersion::fromRegisters(quint16(raw), quint16(additional), revision);
    QCOMPARE(version.toString(), text);
    QCOMPARE(int(version.major()), major);
    QCOMPARE(int(version.minor()), minor);
    QCOMPARE(int(version.patch()), patch);
    // The raw word must be kept as it was read, in the short and in the long form.
    QCOMPARE(int(version.rawWord()), raw);
    QVERIFY(!version.isNull());
}

void TestOcuRegisterMap::firmwareVersionEquality()
{
    // 261 is 0x0105, so this is v1.5.7-gabc1234. Each comparison below changes one part, or leaves
    // out the extras, and any of these differences must make the versions unequal.
    const auto unit = OcuFirmwareVersion::fromRegisters(261, 7, QStringLiteral("abc1234"));
    QCOMPARE(unit, OcuFirmwareVersion::fromRegisters(261, 7, QStringLiteral("abc1234")));
    QVERIFY(!(unit == OcuFirmwareVersion::fromRegisters(261, 8, QStringLiteral("abc1234"))));
    QVERIFY(!(unit == OcuFirmwareVersion::fromRegisters(261, 7, QStringLiteral("abc1235"))));
    QVERIFY(!(unit == OcuFirmwareVersion::fromRegisters(261)));
    QVERIFY(!(unit == OcuFirmwareVersion::fromRegisters(262, 7, QStringLiteral("abc1234"))));
    QVERIFY(OcuFirmwareVersion().isNull());
    // A raw word of 0 means no version, the same as a default-constructed one. That is why the
    // rows of firmwareVersion() can demand that isNull() is false.
    QVERIFY(OcuFirmwareVersion::fromRegisters(0).isNull());
    QCOMPARE(OcuFirmwareVersion(), OcuFirmwareVersion::fromRegisters(0));
}

void TestOcuRegisterMap::textRegisters_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("text");
    // Each word holds two characters, the high byte first. A zero byte is left out and reading
    // goes on: 0x0043 adds only C, and the D after it still counts.
    QTest::newRow("zero byte skipped") << Words{0x4142, 0x0043, 0x4400} << "ABCD";
    QTest::newRow("all zero") << Words{0, 0, 0, 0} << "";
    // Fifteen characters in eight words leave the last byte zero, and it must not end up in the
    // text.
    QTest::newRow("serial of 15") << Words{0x514c, 0x4232, 0x3032, 0x3430,
                                           0x3130, 0x3130, 0x3030, 0x3100}
                                  << "QLB202401010001";
    QTest::newRow("revision of 7") << Words{0x6162, 0x6331, 0x3233, 0x3400} << "abc1234";
}

void TestOcuRegisterMap::textRegisters()
{
    QFETCH(Words, words);
    QFETCH(QString, text);
    QCOMPARE(decodeText(words), text);
    // The overload with pointer and word count has to give the same text as the one that takes the
    // list.
    QCOMPARE(decodeText(words.constData(), int(words.size())), text);
    // The simulator's side: zero-filled to the block, longer texts cut.
    QCOMPARE(decodeText(encodeText(text, int(words.size()))), text);
    // Two words hold four characters, so the E is dropped and the block keeps its length.
    QCOMPARE(encodeText(QStringLiteral("ABCDE"), 2), (Words{0x4142, 0x4344}));
    QCOMPARE(encodeText(QStringLiteral("A"), 2), (Words{0x4100, 0x0000}));
}

void TestOcuRegisterMap::scaledValues()
{
    // Temperatures carry an offset of 40.
    QCOMPARE(int(temperatureCelsius(65)), 25);
    // Register 0 is therefore the lowest temperature that can be given, -40 degrees.
    QCOMPARE(int(temperatureCelsius(0)), -40);
    QCOMPARE(int(temperatureRegister(25)), 65);
    // -50 + 40 = -10 would wrap in an unsigned register, so it is held at 0.
    QCOMPARE(int(temperatureRegister(-50)), 0);
    // The CP voltage in tenths of a volt in the high byte, the low byte unused.
    QCOMPARE(controlPilotVoltage(0x5a7f), 9.0f);
    // 0x5a is 90 tenths, that is 9.0 V. The register has no sign, so -12 V is held at 0.
    QCOMPARE(int(debugVoltagesRegister(9.0)), 0x5a00);
    QCOMPARE(int(debugVoltagesRegister(-12.0)), 0);
    // The measurement block.
    QCOMPARE(currentAmperes(16000), 16.0);
    // Currents are in thousandths and voltages in hundredths: 15500 is 15.5 A and 22950 is 229.5
    // V.
    QCOMPARE(currentAmperes(15500), 15.5);
    QCOMPARE(voltageVolts(23012), 230.12);
    QCOMPARE(voltageVolts(22950), 229.5);
    // The first argument is the high word: 1 x 65536 + 2 = 0x10002.
    QCOMPARE(energyCounter(0x0001, 0x0002), 0x10002u);
    // The current feed: mA cut, unknown and negative as 0, held to 16 bits.
    QCOMPARE(int(currentRegister(16.25)), 16250);
    QCOMPARE(int(currentRegister(10.0)), 10000);
    QCOMPARE(int(currentRegister(NAN)), 0);
    QCOMPARE(int(currentRegister(-3.0)), 0);
    // 70 A would be 70000 mA, more than 65535, and is held at the limit instead of wrapping to a
    // small current.
    QCOMPARE(int(currentRegister(70.0)), 0xffff);
    QCOMPARE(int(voltageRegister(230.12)), 23012);
    // Hardware revisions.
    QCOMPARE(int(hardwareRevision(4)), 4);
    // Revisions end at 4, the letter D; 5 is turned into 0, which has no letter.
    QCOMPARE(int(hardwareRevision(5)), 0);
    QCOMPARE(hardwareRevisionLetter(1), QStringLiteral("A"));
    QCOMPARE(hardwareRevisionLetter(4), QStringLiteral("D"));
    QCOMPARE(hardwareRevisionLetter(0), QString());
}

void TestOcuRegisterMap::valueTexts()
{
    QCOMPARE(rcdTypeText(0), QStringLiteral("VAC_N4641_X900"));
    QCOMPARE(rcdTypeText(1), QStringLiteral("MAGTRON_RCMU101SN_6MK"));
    // The first value behind each table must give the fallback text, and so must the largest
    // register value further down.
    QCOMPARE(rcdTypeText(2), QStringLiteral("Unknown"));
    QCOMPARE(selfTestStatusText(0), QStringLiteral("TestOk"));
    QCOMPARE(selfTestStatusText(9), QStringLiteral("VacX6FailedToTrigger"));
    QCOMPARE(selfTestStatusText(12), QStringLiteral("RCDSelfTestFailed"));
    QCOMPARE(selfTestStatusText(13), QStringLiteral("UnknownSelftestStatus"));
    QCOMPARE(selfTestStatusText(0xffff), QStringLiteral("UnknownSelftestStatus"));
}

void TestOcuRegisterMap::generalCommands()
{
    // The value is a single bit, 1 shifted by the index, so index 3 gives 8. Indexes outside 0 to
    // 7 give 0, which is no command.
    QCOMPARE(int(generalCommandValue(0)), 1);
    QCOMPARE(int(generalCommandValue(3)), 8);
    QCOMPARE(int(generalCommandValue(7)), 128);
    QCOMPARE(int(generalCommandValue(8)), 0);
    QCOMPARE(int(generalCommandValue(-1)), 0);
    for (int index = 0; index <= 7; ++index)
        QVERIFY(isGeneralCommand(generalCommandValue(index)));
    // 3 and 96 have two bits set. 256 and 0x8000 have one, but above the low byte, so counting
    // bits alone would not do.
    for (const quint16 value : {0, 3, 96, 256, 0x8000})
        QVERIFY2(!isGeneralCommand(value), qPrintable(QString::number(value)));
}

void TestOcuRegisterMap::commandWriteFrames_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("strictOk");
    QTest::addColumn<bool>("looseOk");
    // The bytes are unit 0x51 (81), function 6, register 7, the value 1 and two for the checksum.
    // The checksum isn't compared here: the next row has another value with the same last two
    // bytes and still passes the loose check.
    QTest::newRow("confirmed with 1") << bytes("51060007000100ff") << true << true;
    // Strict asks for the value 1 as confirmation, so an echo of the written 4 is not enough.
    // Loose accepts any value as long as unit, function, register and length fit.
    QTest::newRow("echo of the value") << bytes("51060007000400ff") << false << true;
    QTest::newRow("refused with 0") << bytes("51060007000000ff") << false << true;
    // Both bytes of the value count for the strict check: 0x0101 is not 1.
    QTest::newRow("high value byte set") << bytes("51060007010100ff") << false << true;
    QTest::newRow("other unit") << bytes("52060007000100ff") << false << false;
    QTest::newRow("other register") << bytes("51060006000100ff") << false << false;
    // 0x86 is function 6 with the top bit set, the Modbus form of a refusal.
    QTest::newRow("exception answer") << bytes("518603ffff") << false << false;
    QTest::newRow("too long") << bytes("51060007000100ffff") << false << false;
    QTest::newRow("nothing") << QByteArray() << false << false;
}

void TestOcuRegisterMap::commandWriteFrames()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, strictOk);
    QFETCH(bool, looseOk);
    const QByteArray request = OcuFrames::commandWriteRequest(81, 7, 4);
    // Six bytes: the request is built without a checksum.
    QCOMPARE(request, bytes("510600070004"));
    QCOMPARE(OcuFrames::commandWriteAnswerOk(request, answer, true), strictOk);
    QCOMPARE(OcuFrames::commandWriteAnswerOk(request, answer, false), looseOk);
}

void TestOcuRegisterMap::exceptionStatusFrames_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status"); // -1: no answer
    // An answer has exactly five bytes: unit, function 7, the status and two for the checksum.
    QTest::newRow("status byte") << bytes("5107b1ffff") << 0xb1;
    // A status of 0 is a valid answer and must differ from no answer, which is why the function
    // returns an optional.
    QTest::newRow("zero") << bytes("510700ffff") << 0x00;
    QTest::newRow("exception answer is none") << bytes("518701ffff") << -1;
    QTest::newRow("other unit") << bytes("5207b1ffff") << -1;
    QTest::newRow("short") << bytes("5107b1ff") << -1;
    QTest::newRow("long") << bytes("5107b1ffffff") << -1;
}

void TestOcuRegisterMap::exceptionStatusFrames()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QCOMPARE(OcuFrames::exceptionStatusRequest(81), bytes("5107"));
    const std::optional<quint8> decoded = OcuFrames::exceptionStatusFromAnswer(81, answer);
    QCOMPARE(decoded ? int(*decoded) : -1, status);
}

void TestOcuRegisterMap::fileRecordFrames()
{
    const QByteArray request = OcuFrames::fileRecordRequest(82, 1, 0x0140, {0x0102, 0x0304});
    // Unit 0x52 (82), function 0x15 and the count 0x0b of the bytes that follow, then type 6, file
    // 1, record 0x0140, two words and the words themselves, high byte first.
    QCOMPARE(request, bytes("52150b060001014000020102"
                            "0304"));
    // Ten bytes of header and two for each word, again without a checksum.
    QCOMPARE(request.size(), 10 + 2 * 2);

    QList<quint16> full(OcuFrames::MaxFileRecordWords, 0xabcd);
    const QByteArray largest = OcuFrames::fileRecordRequest(82, 1, 0, full);
    QCOMPARE(largest.size(), 10 + 2 * 64);
    // The count byte covers seven bytes of header plus the data: 7 + 128 = 135. The cast is needed
    // because at() returns a char, in which 135 can be negative.
    QCOMPARE(quint8(largest.at(2)), quint8(7 + 2 * 64));
    // With a 65th word, and likewise with none at all, the result is an empty frame instead of a
    // shortened one.
    full << 0;
    QVERIFY(OcuFrames::fileRecordRequest(82, 1, 0, full).isEmpty());
    QVERIFY(OcuFrames::fileRecordRequest(82, 1, 0, {}).isEmpty());

    // A good answer repeats the request and has exactly two more bytes for the checksum; the next
    // two lines have none and three.
    QVERIFY(OcuFrames::fileRecordAnswerOk(request, request + bytes("beef")));
    QVERIFY(!OcuFrames::fileRecordAnswerOk(request, request));
    QVERIFY(!OcuFrames::fileRecordAnswerOk(request, request + bytes("beefaa")));
    QByteArray changed = request + bytes("beef");
    // Byte 11 is the low byte of the first data word, so a difference in the data alone must be
    // noticed.
    changed[11] = 0x7f;
    QVERIFY(!OcuFrames::fileRecordAnswerOk(request, changed));
    // The empty frame of a refused request must not be matched by an answer that consists of two
    // bytes only.
    QVERIFY(!OcuFrames::fileRecordAnswerOk(QByteArray(), bytes("beef")));
}

QTEST_GUILESS_MAIN(TestOcuRegisterMap)
#include "tst_ocuregistermap.moc"
