/*
 * Translates between raw 16-bit register words and the names, flags, texts and physical values
 * they stand for. Small constant tables drive the register names, reset reasons and cable ratings,
 * and the functions keep no state and do no bus traffic. Values outside a table or range give a
 * fallback such as 0, an empty result or an "Unknown" text instead of an error. Amperes and volts
 * on their way into a register pass through one clamping helper, while the functions that change a
 * single field take the current word and return a copy with its other bits kept.
 */
#include "ocuregistermap.h"

#include <cmath>

namespace {

struct NamedRegister {
    quint16 address;
    const char* name;
};

// The addresses have gaps, 0x11 and 0x302 to 0x304 among them, so the table is searched by address
// and cannot be indexed by it.
constexpr NamedRegister Registers[] = {
    {0x1, "VendorId"},
    {0x2, "ProductId"},
    {0x3, "HardwareRevision"},
    {0x4, "SoftwareRevision"},
    {0x5, "SystemStatus"},
    {0x6, "ResetStatus"},
    {0x7, "GeneralCommand"},
    {0x8, "SerialNumberPart1"},
    {0x9, "SerialNumberPart2"},
    {0xa, "SerialNumberPart3"},
    {0xb, "SerialNumberPart4"},
    {0xc, "SerialNumberPart5"},
    {0xd, "SerialNumberPart6"},
    {0xe, "SerialNumberPart7"},
    {0xf, "SerialNumberPart8"},
    {0x10, "RCDType"},
    {0x12, "FwVersion"},
    {0x13, "VersionAdd"},
    {0x14, "VersionShortSha1"},
    {0x15, "VersionShortSha2"},
    {0x16, "VersionShortSha3"},
    {0x17, "VersionShortSha4"},
    {0x100, "ChargeControl"},
    {0x101, "Configuration"},
    {0x102, "ChargeControllerStatus"},
    {0x103, "ChargeErrorStatus"},
    {0x104, "TemperatureEnergyMeter"},
    {0x105, "TemperatureLowLimit"},
    {0x106, "TemperatureHighLimit"},
    {0x107, "TemperatureNTC"},
    {0x108, "DebugVoltages"},
    {0x109, "SelfTestStatus"},
    {0x200, "EnergyMeterCurrentL1"},
    {0x201, "EnergyMeterCurrentL2"},
    {0x202, "EnergyMeterCurrentL3"},
    {0x203, "EnergyMeterCurrentN"},
    {0x204, "EnergyMeterVoltageL1"},
    {0x205, "EnergyMeterVoltageL2"},
    {0x206, "EnergyMeterVoltageL3"},
    {0x207, "EnergyMeterEnergyHighWord"},
    {0x208, "EnergyMeterEnergyLowWord"},
    {0x300, "RelayCounterHard"},
    {0x301, "RelayCounterSoft"},
    {0x305, "Iso15118"},
};

const NamedRegister* findRegister(int address)
{
    for (const NamedRegister& reg : Registers) {
        if (reg.address == address)
            return &reg;
    }
    return nullptr;
}

struct ResetReason {
    int code;
    int bit;
    const char* text;
};

// In the order the reasons are logged and acknowledged.
constexpr ResetReason ResetReasons[] = {
    {4, 9, "Thread9"},
    {5, 8, "Thread8"},
    {6, 7, "Thread7"},
    {7, 6, "Thread6"},
    {8, 5, "Thread5"},
    {9, 4, "Thread4_EnergyMeter"},
    {10, 3, "Thread3_Modbus"},
    {11, 2, "Thread2_RelayControl"},
    {12, 1, "Thread1_ChargeControl"},
    {13, 0, "Thread0_System"},
    {0, 10, "PowerOn"},
    {1, 11, "External"},
    {2, 12, "BrownOut"},
    {3, 13, "WatchDog"},
};

// Indexed by the cable code; entry 0 only fills the place of "no cable", so that code 1 finds 13.
constexpr int CableRatings[] = {0, 13, 20, 32, 63};

// Truncates towards zero and holds the result to 0 .. max; NaN gives 0.
quint32 truncatedToRange(double value, quint32 max)
{
    // Written as a negated comparison because each comparison with NaN is false; "value <= 0.0"
    // would let NaN through to the cast.
    if (!(value > 0.0))
        return 0;
    // The limit is tested before the cast, since converting a double that does not fit the integer
    // type is undefined.
    if (value >= double(max))
        return max;
    return quint32(value);
}

} // namespace

namespace OcuRegisterMap {

QString registerName(int address)
{
    const NamedRegister* reg = findRegister(address);
    if (!reg)
        return QStringLiteral("UnknownRegister");
    return QStringLiteral("%1 (0x%2)").arg(QLatin1String(reg->name)).arg(address, 0, 16);
}

bool isNamedRegister(int address)
{
    return findRegister(address) != nullptr;
}

ProductIdentity decodeProductId(quint16 value)
{
    switch (value) {
    case 0:
        return {true, true, OcuProductFamily::PhaseSwitching};
    case 1:
        return {true, false, OcuProductFamily::PhaseSwitching};
    case 2:
        return {true, true, OcuProductFamily::Metering};
    case 3:
        return {true, false, OcuProductFamily::Metering};
    default:
        // The default-made result has known set to false, so a caller must look at that before it
        // trusts the other two fields.
        return {};
    }
}

quint16 encodeProductId(bool bootloader, OcuProductFamily family)
{
    switch (family) {
    case OcuProductFamily::PhaseSwitching:
        return bootloader ? 0 : 1;
    case OcuProductFamily::Metering:
        return bootloader ? 2 : 3;
    case OcuProductFamily::UnknownProduct:
        break;
    }
    // Decodes as an unknown product again, so the round trip holds for this family too.
    return 0xffff;
}

quint8 hardwareRevision(quint16 value)
{
    return value >= 1 && value <= 4 ? quint8(value) : 0;
}

QString hardwareRevisionLetter(quint8 revision)
{
    if (revision < 1 || revision > 4)
        return {};
    return QString(QChar(u'A' + revision - 1));
}

QList<int> resetReasons(quint16 value)
{
    QList<int> codes;
    // The table's order decides the order of the codes, not the bit numbers alone: 0x0401 gives 13
    // (bit 0) and then 0 (bit 10). Bits 14 and 15 have no entry, so 0x8000 by itself gives an
    // empty list.
    for (const ResetReason& reason : ResetReasons) {
        if (value & (1u << reason.bit))
            codes << reason.code;
    }
    return codes;
}

quint16 resetReasonBit(int code)
{
    for (const ResetReason& reason : ResetReasons) {
        if (reason.code == code)
            return quint16(1u << reason.bit);
    }
    return 0;
}

QString resetReasonText(int code)
{
    for (const ResetReason& reason : ResetReasons) {
        if (reason.code == code)
            return QString::fromLatin1(reason.text);
    }
    // Code 14 has a text but no bit: resetReasons never returns it, and resetReasonBit gives 0 for
    // it.
    if (code == 14)
        return QStringLiteral("Unknown");
    return QStringLiteral("UnknownReason");
}

quint16 generalCommandValue(int index)
{
    return index >= 0 && index <= 7 ? quint16(1u << index) : 0;
}

bool isGeneralCommand(quint16 value)
{
    // Clearing the lowest set bit leaves 0 only when a single bit was set: 64 passes, while 96
    // leaves 64 and is refused. Zero needs its own test because it would pass this one.
    return value != 0 && value <= 128 && (value & (value - 1)) == 0;
}

QString decodeText(const quint16* words, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        for (const quint8 byte : {quint8(words[i] >> 8), quint8(words[i] & 0xff)}) {
            // A zero byte is skipped wherever it stands and does not end the text: 0x4100, 0x4200
            // reads "AB".
            if (byte != 0)
                text += QChar(byte);
        }
    }
    return text;
}

QString decodeText(const QList<quint16>& words)
{
    return decodeText(words.constData(), int(words.size()));
}

QList<quint16> encodeText(const QString& text, int count)
{
    const QByteArray bytes = text.toLatin1();
    QList<quint16> words(count, 0);
    for (int i = 0; i < bytes.size() && i / 2 < count; ++i) {
        // The cast to quint8 keeps a character above 0x7f from being sign-extended into the other
        // half of the word. "ABC" in two registers becomes 0x4142, 0x4300.
        const quint16 byte = quint8(bytes.at(i));
        words[i / 2] |= i % 2 == 0 ? quint16(byte << 8) : byte;
    }
    return words;
}

QString rcdTypeText(quint16 value)
{
    switch (value) {
    case 0:
        return QStringLiteral("VAC_N4641_X900");
    case 1:
        return QStringLiteral("MAGTRON_RCMU101SN_6MK");
    default:
        return QStringLiteral("Unknown");
    }
}

quint8 quarterAmperes(double amperes)
{
    // Truncating never offers more than was asked for: 16.3 A is 65.2 quarters, stored as 65,
    // which is 16.25 A.
    return quint8(truncatedToRange(amperes * 4.0, ChargeControlCurrentMask));
}

quint16 withChargeCurrent(quint16 chargeControl, double amperes)
{
    return quint16((chargeControl & ~ChargeControlCurrentMask) | quarterAmperes(amperes));
}

double chargeCurrent(quint16 chargeControl)
{
    return (chargeControl & ChargeControlCurrentMask) / 4.0;
}

quint16 withPhaseOutput(quint16 chargeControl, int phaseOutput)
{
    // The check also protects the other fields, as the shifted value is not masked below.
    if (phaseOutput < 0 || phaseOutput > MaxPhaseOutput)
        return chargeControl;
    const quint16 mask = quint16(0x7u << ChargeControlPhaseShift);
    return quint16((chargeControl & ~mask) | (phaseOutput << ChargeControlPhaseShift));
}

int phaseOutput(quint16 chargeControl)
{
    // The field reaches up to the top bit, so the shift alone isolates it.
    return chargeControl >> ChargeControlPhaseShift;
}

quint16 encodeConfiguration(const ConfigurationSettings& settings)
{
    // The word is built from zero, so bit 4, the reserved one, stays clear. Three phases, the
    // unit's own meter and a 16 A fuse give 0x1003.
    quint16 word = 0;
    if (settings.phases == 3)
        word |= ThreePhaseOutlet;
    if (settings.energyMeterType == OwnMeterType)
        word |= OwnEnergyMeter;
    if (settings.contactorCheck)
        word |= ContactorCheck;
    if (settings.fuseCheck)
        word |= FuseCheck;
    // With this drive exactly one of the two lock bits is set; with any other drive both stay
    // clear.
    if (settings.plugLockEngine == LockDriveWithFeedback)
        word |=
            settings.allowChargingOnLockError ? LockErrorAllowsCharging : LockErrorStopsCharging;
    if (settings.connectorType == FixedCableConnector)
        word |= FixedCable;
    const quint32 fuse = truncatedToRange(settings.fuseAmperes, 0xff);
    return quint16(word | (fuse << ConfigurationFuseShift));
}

int configurationFuse(quint16 configuration)
{
    return configuration >> ConfigurationFuseShift;
}

int cpState(quint16 status)
{
    return status & 0x7;
}

int cableCode(quint16 status)
{
    return (status >> 3) & 0x7;
}

quint16 cableRatingAmperes(int code)
{
    // The three-bit field can also hold 5 to 7, which lie beyond the table.
    return code >= 1 && code <= 4 ? quint16(CableRatings[code]) : 0;
}

int cableCodeForRating(int amperes)
{
    for (int code = 1; code <= 4; ++code) {
        if (CableRatings[code] == amperes)
            return code;
    }
    return 0;
}

quint16 contactorFeedbackBit(int phase)
{
    return phase >= 1 && phase <= 3 ? quint16(ContactorFeedbackL1 << (phase - 1)) : 0;
}

bool contactorFeedback(quint16 status, int phase)
{
    // Another phase has the bit 0, so the test is false for it whatever the status.
    return (status & contactorFeedbackBit(phase)) != 0;
}

quint16 encodeChargeControllerStatus(int cpState, int cableCode, quint16 flags)
{
    // Bits 0 to 5 of the flags are cleared first, and both fields are masked so that neither
    // spills over: state 2, code 3 and ContactorOutput give 0x011a.
    return quint16((flags & ~0x3fu) | (cableCode & 0x7) << 3 | (cpState & 0x7));
}

qint16 temperatureCelsius(quint16 value)
{
    return qint16(int(value) - TemperatureOffset);
}

quint16 temperatureRegister(int celsius)
{
    // Anything below -40 is held at register value 0, which reads back as -40.
    return quint16(qBound(0, celsius + TemperatureOffset, 0xffff));
}

float controlPilotVoltage(quint16 debugVoltages)
{
    // Only the high byte counts: 0x7800 holds 120, which is 12.0 V.
    return float(debugVoltages >> 8) / 10.0f;
}

quint16 debugVoltagesRegister(double volts)
{
    return quint16(truncatedToRange(std::round(volts * 10.0), 0xff) << 8);
}

QString selfTestStatusText(quint16 value)
{
    static const char* const Texts[] = {
        "TestOk",
        "FailedToSetOutputGuard",
        "VacErrTriggered",
        "VacDCTriggered",
        "VacACTriggered",
        "Temp1Triggered",
        "Temp2Triggered",
        "Temp2HighFailedToTrigger",
        "Temp2LowFailedToTrigger",
        "VacX6FailedToTrigger",
        "VacX30FailedToTrigger",
        "LatchesFailedToReset",
        "RCDSelfTestFailed",
    };
    // The value is the index into the texts, so their order is the coding; 12 is the last valid
    // one.
    if (value >= std::size(Texts))
        return QStringLiteral("UnknownSelftestStatus");
    return QString::fromLatin1(Texts[value]);
}

double currentAmperes(quint16 value)
{
    return value / 1000.0;
}

double voltageVolts(quint16 value)
{
    return value / 100.0;
}

quint16 currentRegister(double amperes)
{
    return quint16(truncatedToRange(amperes * 1000.0, 0xffff));
}

quint16 voltageRegister(double volts)
{
    // Rounded before the truncation, because a product can land just below the whole number: 2.3 *
    // 100.0 comes out slightly under 230 and would be stored as 229.
    return quint16(truncatedToRange(std::round(volts * 100.0), 0xffff));
}

quint32 energyCounter(quint16 highWord, quint16 lowWord)
{
    // The high word is widened before the shift so that its bits are kept. 0x0001 and 0x86a0 give
    // 100000, one kilowatt-hour.
    return quint32(highWord) << 16 | lowWord;
}

} // namespace OcuRegisterMap
