#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The simulated unit's own coding of its registers, written from the unit's register tables and
// kept apart from the daemon's driver: an error made in one shows up against the other.
namespace OcuSimMap {

enum class Register : quint16 {
    VendorId = 1,
    ProductId = 2,
    HardwareRevision = 3,
    SoftwareRevision = 4,
    SystemStatus = 5,
    ResetStatus = 6,
    GeneralCommand = 7,
    SerialNumberFirst = 8,
    SerialNumberLast = 15,
    RcdType = 16,
    FwVersion = 18,
    VersionAdd = 19,
    VersionShaFirst = 20,
    VersionShaLast = 23,
    ChargeControl = 256,
    Configuration = 257,
    ChargeControllerStatus = 258,
    ChargeErrorStatus = 259,
    TemperatureEnergyMeter = 260,
    TemperatureLowLimit = 261,
    TemperatureHighLimit = 262,
    TemperatureNtc = 263,
    DebugVoltages = 264,
    SelfTestStatus = 265,
    CurrentL1 = 512,
    CurrentL2 = 513,
    CurrentL3 = 514,
    CurrentN = 515,
    VoltageL1 = 516,
    VoltageL2 = 517,
    VoltageL3 = 518,
    EnergyHigh = 519,
    EnergyLow = 520,
    RelayCounterHard = 768,
    RelayCounterSoft = 769,
    CpMode = 773,
};

constexpr int number(Register r)
{
    return int(r);
}

constexpr int UnitBase = 80;
constexpr int SerialRegisters = 8;
constexpr int ShaRegisters = 4;

enum class Family { Metering, PhaseSwitching, Unknown };
// Register 2: 0/1 boot loader/application of the phase-switching unit, 2/3 of the metering one.
quint16 productId(bool bootloader, Family family);

// Register 5.
constexpr quint16 SysApplicationInvalid = 0x0001;
constexpr quint16 SysNoBootloader = 0x0002;
constexpr quint16 SysMeterReady = 0x0004;
constexpr quint16 SysThreePhases = 0x0008;
constexpr quint16 SysSelfTestRunning = 0x0010;
constexpr quint16 SysConfigurationMissing = 0x8000;

// Register 6: bit of each reason code 0..13 (PowerOn, External, BrownOut, WatchDog, Thread9..0).
quint16 resetBit(int reasonCode);
constexpr quint16 ResetSummary = 0x8000;

// Register 7.
enum class Command : quint16 {
    Reboot = 1,
    RebootToBootloader = 2,
    EnableFlash = 4,
    StartApplication = 8,
    EraseApplication = 16,
    Unlock = 32,
    Lock = 64,
    RcdSelfTest = 128,
};

// Register 256: quarter amperes in bits 0-7, bits 8-12 zero, phase output in bits 13-15.
constexpr quint16 ControlCurrentBits = 0x00ff;
constexpr quint16 ControlZeroBits = 0x1f00;
constexpr int MaxPhaseOutput = 4;
double offeredAmperes(quint16 chargeControl);
int phaseOutputOf(quint16 chargeControl);

// Register 257.
constexpr quint16 CfgThreePhase = 0x0001;
constexpr quint16 CfgOwnMeter = 0x0002;
constexpr quint16 CfgContactorCheck = 0x0004;
constexpr quint16 CfgFuseCheck = 0x0008;
constexpr quint16 CfgZeroBit = 0x0010;
constexpr quint16 CfgLockStops = 0x0020;
constexpr quint16 CfgLockAllows = 0x0040;
constexpr quint16 CfgFixedCable = 0x0080;
int fuseOf(quint16 configuration);

// Register 258.
constexpr quint16 StFastChange = 0x0080;
constexpr quint16 StContactorOutput = 0x0100;
constexpr quint16 StEvDiode = 0x0200;
constexpr quint16 StLock = 0x0400;
constexpr quint16 StFuse = 0x0800;
constexpr quint16 StContactorL1 = 0x2000;
constexpr quint16 StContactorL2 = 0x4000;
constexpr quint16 StContactorL3 = 0x8000;
// The proximity code of 13, 20, 32 or 63 A; 0 for any other rating.
int cableCode(int amperes);
quint16 controllerStatus(int cpState, int cableCode, quint16 flags);

// Registers 260-263: degrees Celsius plus 40.
quint16 temperature(int celsius);
// Register 264: tenths of a volt in the high byte.
quint16 debugVoltages(double volts);
// Registers 512-515 in mA, 516-518 in hundredths of a volt; NaN and negative give 0.
quint16 milliamperes(double amperes);
quint16 centivolts(double volts);

// Two characters a register, high byte first, zero-filled to the count.
QList<quint16> text(const QString& value, int registers);

// Function 7.
constexpr quint8 ExBootloader = 0x01;
constexpr quint8 ExErrorStatus = 0x10;
constexpr quint8 ExControllerStatus = 0x20;
constexpr quint8 ExReset = 0x40;
constexpr quint8 ExSystemStatus = 0x80;

// Function 21.
constexpr quint8 FileReferenceType = 0x06;

// Register 773.
constexpr quint16 MaxCpMode = 2;

} // namespace OcuSimMap
