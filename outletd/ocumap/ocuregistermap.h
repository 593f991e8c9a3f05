#pragma once

#include "modbuspath.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The register map of the outlet control unit and the coding of its values. Registers are
// 16-bit words, read with function 3 and written with function 6.
enum class OcuRegister : quint16 {
    VendorId = 0x1,
    ProductId = 0x2,
    HardwareRevision = 0x3,
    SoftwareRevision = 0x4,
    SystemStatus = 0x5,
    ResetStatus = 0x6,
    GeneralCommand = 0x7,
    SerialNumberPart1 = 0x8,
    SerialNumberPart8 = 0xf,
    RCDType = 0x10,
    FwVersion = 0x12,
    VersionAdd = 0x13,
    VersionShortSha1 = 0x14,
    VersionShortSha4 = 0x17,
    ChargeControl = 0x100,
    Configuration = 0x101,
    ChargeControllerStatus = 0x102,
    ChargeErrorStatus = 0x103,
    TemperatureEnergyMeter = 0x104,
    TemperatureLowLimit = 0x105,
    TemperatureHighLimit = 0x106,
    TemperatureNTC = 0x107,
    DebugVoltages = 0x108,
    SelfTestStatus = 0x109,
    EnergyMeterCurrentL1 = 0x200,
    EnergyMeterCurrentL2 = 0x201,
    EnergyMeterCurrentL3 = 0x202,
    EnergyMeterCurrentN = 0x203,
    EnergyMeterVoltageL1 = 0x204,
    EnergyMeterVoltageL2 = 0x205,
    EnergyMeterVoltageL3 = 0x206,
    EnergyMeterEnergyHighWord = 0x207,
    EnergyMeterEnergyLowWord = 0x208,
    RelayCounterHard = 0x300,
    RelayCounterSoft = 0x301,
    Iso15118 = 0x305,
};

// What the unit's product-id register says about its product.
enum class OcuProductFamily : quint8 {
    Metering = 0,       // measurement block, current feed, firmware file
    PhaseSwitching = 1, // phase-output bits; no measurement block
    UnknownProduct = 2,
};

namespace OcuRegisterMap {

constexpr quint16 address(OcuRegister reg)
{
    return quint16(reg);
}

// Port p is served by the unit at address 80 + p.
constexpr int UnitAddressBase = Modbus::OcuUnitAddressBase;
constexpr int unitAddress(int port)
{
    return UnitAddressBase + port;
}

// The blocks that are read at once.
constexpr int SerialNumberRegisters = 8;
constexpr int SourceRevisionRegisters = 4;
constexpr int TemperatureRegisters = 4;
constexpr int MeasurementRegisters = 7;
constexpr int EnergyRegisters = 2;
constexpr int RelayCounterRegisters = 2;
// The lengths a decoded text must have.
constexpr int SerialNumberLength = 15;
constexpr int SourceRevisionLength = 7;

// "ChargeControl (0x100)" for a named register, else "UnknownRegister".
QString registerName(int address);
// Whether the register table names the address.
bool isNamedRegister(int address);

// ProductId: the unit's mode and product family.
struct ProductIdentity {
    bool known = false;      // false: the value is not one of the table
    bool bootloader = false; // the boot loader answers, not the application
    OcuProductFamily family = OcuProductFamily::UnknownProduct;
    bool operator==(const ProductIdentity&) const = default;
};
ProductIdentity decodeProductId(quint16 value);
// The value a unit of that family reports; UnknownProduct gives a value outside the table.
quint16 encodeProductId(bool bootloader, OcuProductFamily family);

// HardwareRevision: 1 to 4 for A to D, 0 for anything else.
quint8 hardwareRevision(quint16 value);
// "A" to "D" for the revisions 1 to 4, empty otherwise.
QString hardwareRevisionLetter(quint8 revision);

enum SystemStatusBit : quint16 {
    ApplicationInvalid = 1u << 0, // in the boot loader: the application must not be started
    NoBootloader = 1u << 1,
    EnergyMeterReady = 1u << 2,
    ThreePhases = 1u << 3,
    RcdSelfTestRunning = 1u << 4,
    ConfigurationMissing = 1u << 15, // cleared by writing the configuration
};

// ResetStatus: each set bit is one reason; writing a bit back acknowledges it.
constexpr quint16 ResetSummaryBit = 0x8000;
// The reason codes of a register value, in the order they are logged and acknowledged.
QList<int> resetReasons(quint16 value);
// The bit of a reason code (the acknowledgement value); 0 for a code without one.
quint16 resetReasonBit(int code);
QString resetReasonText(int code);

// GeneralCommand: each write carries exactly one of these.
enum class OcuGeneralCommand : quint16 {
    Reboot = 1,
    RebootToBootloader = 2,
    EnableFlashProgramming = 4,
    StartApplication = 8,
    EraseApplication = 16,
    Unlock = 32,
    Lock = 64,
    RunRcdSelfTest = 128,
};
// 1 shifted left by the index for the indexes 0 to 7, else 0.
quint16 generalCommandValue(int index);
bool isGeneralCommand(quint16 value);

// Text registers: two characters a register, high byte first; zero bytes are skipped.
QString decodeText(const quint16* words, int count);
QString decodeText(const QList<quint16>& words);
// The registers holding the text, zero-filled to the count; characters beyond are dropped.
QList<quint16> encodeText(const QString& text, int count);

// RCDType: "VAC_N4641_X900", "MAGTRON_RCMU101SN_6MK" or "Unknown".
QString rcdTypeText(quint16 value);

// ChargeControl: bits 0 to 7 the offered current in quarter amperes, bits 13 to 15 the phase
// output of a phase-switching unit.
constexpr quint16 ChargeControlCurrentMask = 0x00ff;
constexpr quint16 ChargeControlReservedMask = 0x1f00;
constexpr int ChargeControlPhaseShift = 13;
constexpr int MaxPhaseOutput = 4;
// Amperes as quarter amperes, truncated; held to 0 to 63.75 A (NaN and negative give 0).
quint8 quarterAmperes(double amperes);
quint16 withChargeCurrent(quint16 chargeControl, double amperes);
double chargeCurrent(quint16 chargeControl);
// The word with the phase output set; unchanged for a value outside 0 to 4.
quint16 withPhaseOutput(quint16 chargeControl, int phaseOutput);
int phaseOutput(quint16 chargeControl);

// Configuration, from the port's settings.
enum ConfigurationBit : quint16 {
    ThreePhaseOutlet = 1u << 0,
    OwnEnergyMeter = 1u << 1,
    ContactorCheck = 1u << 2,
    FuseCheck = 1u << 3,
    LockErrorStopsCharging = 1u << 5,
    LockErrorAllowsCharging = 1u << 6,
    FixedCable = 1u << 7,
};
constexpr quint16 ConfigurationReservedMask = 0x0010;
constexpr int ConfigurationFuseShift = 8;
// The raw values of the port's settings that make up the word.
struct ConfigurationSettings {
    int phases = 1;
    int energyMeterType = -1;
    bool contactorCheck = false;
    bool fuseCheck = false;
    int plugLockEngine = 0;
    bool allowChargingOnLockError = false;
    int connectorType = 0;
    int fuseAmperes = 0;
};
constexpr int OwnMeterType = 3;          // the meter inside the unit
constexpr int LockDriveWithFeedback = 3; // the lock drive that reports lock errors
constexpr int FixedCableConnector = 2;
quint16 encodeConfiguration(const ConfigurationSettings& settings);
// The fuse rating in the high byte, held to 0 to 255 A.
int configurationFuse(quint16 configuration);

// ChargeControllerStatus: CP state in bits 0 to 2, cable code in bits 3 to 5, flags above.
enum ChargeControllerStatusBit : quint16 {
    FastStateChange = 1u << 7,
    ContactorOutput = 1u << 8,
    EvDiodeFeedback = 1u << 9,
    LockFeedback = 1u << 10,
    FuseFeedback = 1u << 11,
    ContactorFeedbackL1 = 1u << 13,
    ContactorFeedbackL2 = 1u << 14,
    ContactorFeedbackL3 = 1u << 15,
};
constexpr quint16 ContactorFeedbackMask = 0xe000;
// The CP state value 0 A, 1 B, 2 C, 3 D, 4 E, 5 F, 6 X (7 is not defined).
int cpState(quint16 status);
int cableCode(quint16 status);
// 13, 20, 32 or 63 A for the codes 1 to 4, 0 otherwise.
quint16 cableRatingAmperes(int code);
// The code of a rating; 0 (no cable) for a rating that has none.
int cableCodeForRating(int amperes);
// Phase 1 to 3; false for another phase.
bool contactorFeedback(quint16 status, int phase);
quint16 contactorFeedbackBit(int phase);
quint16 encodeChargeControllerStatus(int cpState, int cableCode, quint16 flags);

// Temperatures are held as degrees Celsius plus 40.
constexpr int TemperatureOffset = 40;
qint16 temperatureCelsius(quint16 value);
quint16 temperatureRegister(int celsius);

// DebugVoltages: the CP voltage in tenths of a volt in the high byte.
float controlPilotVoltage(quint16 debugVoltages);
quint16 debugVoltagesRegister(double volts);

// SelfTestStatus: "TestOk" ... "RCDSelfTestFailed", "UnknownSelftestStatus" for others.
QString selfTestStatusText(quint16 value);

// The measurement block: currents in mA, voltages in hundredths of a volt.
double currentAmperes(quint16 value);
double voltageVolts(quint16 value);
// Amperes as mA for the current registers; NaN and negative give 0, held to 16 bits.
quint16 currentRegister(double amperes);
quint16 voltageRegister(double volts);
// The counter counts hundredths of a watt-hour.
quint32 energyCounter(quint16 highWord, quint16 lowWord);
constexpr double EnergyCounterPerKWh = 100000.0;

// Iso15118: the CP operating mode 0 normal, 1 high-level communication, 2 state E.
constexpr quint16 MaxCpStateMode = 2;

// The event byte of function 7.
enum ExceptionStatusBit : quint8 {
    BootloaderRunning = 1u << 0,
    ChargeErrorStatusChanged = 1u << 4,
    ChargeControllerStatusChanged = 1u << 5,
    UnitWasReset = 1u << 6,
    SystemStatusChanged = 1u << 7,
};

} // namespace OcuRegisterMap
