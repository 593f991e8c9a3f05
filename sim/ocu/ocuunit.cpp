#include "ocuunit.h"

#include "ocuframes.h"
#include "ocusimnames.h"

#include <QStringList>
#include <QThread>

using namespace OcuRegisterMap;

namespace {
constexpr quint8 ReadHoldingRegisters = 0x03;
constexpr quint8 WriteSingleRegister = 0x06;
constexpr quint8 ReadExceptionStatus = 0x07;
constexpr quint8 WriteFileRecord = 0x15;

constexpr quint8 IllegalFunction = 1;
constexpr quint8 IllegalDataAddress = 2;
constexpr quint8 IllegalDataValue = 3;
constexpr quint8 DeviceFailure = 4;

constexpr int MaxReadCount = 125;

// Both report the reset; the reason of a commanded restart and the one at start.
const quint16 PowerOnReason = resetReasonBit(0);
const quint16 ExternalReason = resetReasonBit(1);

QByteArray exception(quint8 function, quint8 code)
{
    QByteArray answer;
    answer.append(char(function | 0x80));
    answer.append(char(code));
    return answer;
}

quint16 wordAt(const QByteArray& bytes, int index)
{
    return quint16(quint8(bytes.at(index)) << 8 | quint8(bytes.at(index + 1)));
}

void appendWord(QByteArray& bytes, quint16 word)
{
    bytes.append(char(word >> 8));
    bytes.append(char(word & 0xff));
}

bool inRange(int value, OcuRegister first, OcuRegister last)
{
    return value >= address(first) && value <= address(last);
}
} // namespace

OcuUnit::OcuUnit(int port, QObject* parent)
    : SimObject(parent)
    , m_port(port)
{
    const auto declare = [this](const char* name, const QVariant& initial) {
        declareProperty(OcuSimNames::UnitInterface, QString::fromLatin1(name), initial);
    };
    // The unit as a whole.
    declare("Answering", true);
    // A new value restarts the unit at once in that mode (the application only when valid).
    declare("Bootloader", false);
    declare("ApplicationValid", true);
    declare("HasBootloader", true);
    declare("BootloaderAccepts", true);
    // Command values, separated by commas, that the boot loader answers with 0 (refused).
    declare("BootloaderRefuses", QString());
    // How long the boot loader takes to store one file record before it answers.
    declare("FileRecordDelayMs", 0);
    // Register numbers, separated by commas, whose writes fail with a device failure.
    declare("RefusedWrites", QString());
    declare("RestartDelayMs", 200);
    // A new value other than 0 resets the unit with these reason bits.
    declare("ResetStatus", 0);
    // Identity and firmware.
    declare("ProductFamily", int(OcuProductFamily::Metering));
    declare("VendorId", 1);
    declare("HardwareRevision", 3);
    declare("SerialNumber", QStringLiteral("QLB%1").arg(port, 12, 10, QLatin1Char('0')));
    declare("RcdType", 0);
    declare("SoftwareRevision", 0x0105);
    declare("VersionAdd", 7);
    declare("VersionSha", QStringLiteral("abc1234"));
    declare("BootloaderRevision", 0x11);
    // The version a written image runs as once started; 0 keeps the running one.
    declare("ImageSoftwareRevision", 0);
    declare("ImageVersionAdd", 0);
    declare("ImageVersionSha", QString());
    // The vehicle and the outlet.
    declare("CpState", 0);
    declare("CpVoltage", -1.0); // negative: the usual voltage of the CP state
    declare("CableRating", 0);
    declare("FastStateChange", false);
    declare("EvDiode", false);
    declare("LockFeedback", false);
    declare("FuseFeedback", false);
    // Closes with CP state C or D, an offered current and no error; else the four below.
    declare("AutoContactor", true);
    declare("ContactorOutput", false);
    declare("ContactorL1", false);
    declare("ContactorL2", false);
    declare("ContactorL3", false);
    declare("ChargeErrorStatus", 0);
    declare("SelfTestResult", 0);
    declare("SelfTestDurationMs", 300);
    // Measurements, in degrees Celsius, amperes and volts.
    declare("TemperatureEnergyMeter", 25);
    declare("TemperatureLowLimit", 25);
    declare("TemperatureHighLimit", 25);
    declare("TemperatureNTC", 25);
    declare("MeterReady", true);
    declare("CurrentL1", 0.0);
    declare("CurrentL2", 0.0);
    declare("CurrentL3", 0.0);
    declare("CurrentN", 0.0);
    declare("VoltageL1", 230.0);
    declare("VoltageL2", 230.0);
    declare("VoltageL3", 230.0);
    declare("Energy", 0);
    declare("RelayCounterHard", 0);
    declare("RelayCounterSoft", 0);

    m_clock.start();
    // The mode and a reset are events; at start the unit simply powers on in its mode.
    QVariant mode;
    QVariant reset;
    _presetChanged("Bootloader", &mode);
    _presetChanged("ResetStatus", &reset);
    _applyPresets();
    _restart(mode.toBool() ? Mode::Bootloader : Mode::Application, PowerOnReason);
}

std::optional<QByteArray> OcuUnit::answer(const QByteArray& request)
{
    _applyPresets();
    _advanceClock();
    _updateContactor();
    if (request.isEmpty() || m_restarting || !_preset("Answering").toBool())
        return std::nullopt;
    const quint8 function = quint8(request.at(0));
    switch (function) {
    case ReadHoldingRegisters:
        return _readRegisters(request);
    case WriteSingleRegister:
        return _writeRegister(request);
    case ReadExceptionStatus:
        return _exceptionStatus();
    case WriteFileRecord:
        return _writeFileRecord(request);
    default:
        return exception(function, IllegalFunction);
    }
}

QVariant OcuUnit::_preset(const char* name) const
{
    return presetValue(OcuSimNames::UnitInterface, QString::fromLatin1(name));
}

bool OcuUnit::_presetChanged(const char* name, QVariant* value)
{
    const QString key = QString::fromLatin1(name);
    *value = _preset(name);
    const auto it = m_applied.constFind(key);
    if (it != m_applied.constEnd() && *it == *value)
        return false;
    m_applied.insert(key, *value);
    return true;
}

void OcuUnit::_applyPresets()
{
    QVariant value;
    if (_presetChanged("ApplicationValid", &value))
        m_applicationValid = value.toBool();
    if (_presetChanged("SoftwareRevision", &value))
        m_softwareRevision = quint16(value.toUInt());
    if (_presetChanged("VersionAdd", &value))
        m_versionAdd = quint16(value.toUInt());
    if (_presetChanged("VersionSha", &value))
        m_versionSha = value.toString();
    if (_presetChanged("LockFeedback", &value))
        m_locked = value.toBool();
    static const char* const Currents[] = {"CurrentL1", "CurrentL2", "CurrentL3"};
    for (int phase = 0; phase < 3; ++phase) {
        if (_presetChanged(Currents[phase], &value))
            m_currents[phase] = currentRegister(value.toDouble());
    }
    if (_presetChanged("RelayCounterHard", &value))
        m_relayCountHard = quint16(value.toUInt());
    if (_presetChanged("RelayCounterSoft", &value))
        m_relayCountSoft = quint16(value.toUInt());
    if (_presetChanged("Bootloader", &value))
        _restart(value.toBool() ? Mode::Bootloader : Mode::Application, ExternalReason);
    if (_presetChanged("ResetStatus", &value) && value.toUInt() != 0)
        _restart(m_mode, quint16(value.toUInt()));
}

void OcuUnit::_advanceClock()
{
    const qint64 now = m_clock.elapsed();
    if (m_restarting && now >= m_restartAt)
        _restart(m_restartMode, ExternalReason);
    if (m_selfTestRunning && now >= m_selfTestEndsAt) {
        m_selfTestRunning = false;
        m_selfTestStatus = quint16(_preset("SelfTestResult").toUInt());
    }
}

void OcuUnit::_updateContactor()
{
    const int state = _preset("CpState").toInt();
    const bool closed = !_bootloader() && m_configured && (state == 2 || state == 3) &&
                        (m_chargeControl & ChargeControlCurrentMask) != 0 &&
                        _preset("ChargeErrorStatus").toUInt() == 0;
    if (closed && !m_contactorClosed)
        ++m_relayCountSoft;
    m_contactorClosed = closed;
}

void OcuUnit::_restart(Mode mode, quint16 reasons)
{
    m_restarting = false;
    m_mode = mode == Mode::Application && m_applicationValid ? Mode::Application : Mode::Bootloader;
    m_resetStatus |= reasons | ResetSummaryBit;
    m_resetPending = true;
    // A restarted unit has forgotten what the master told it.
    m_configured = false;
    m_configuration = 0;
    m_chargeControl = 0;
    m_cpStateMode = 0;
    m_flashEnabled = false;
    m_selfTestRunning = false;
    m_reported = {-1, -1, -1};
}

void OcuUnit::_restartLater(Mode mode)
{
    m_restarting = true;
    m_restartMode = mode;
    m_restartAt = m_clock.elapsed() + _preset("RestartDelayMs").toInt();
}

bool OcuUnit::_listed(const char* name, quint16 value) const
{
    const QStringList listed = _preset(name).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& item : listed) {
        if (item.trimmed() == QString::number(value))
            return true;
    }
    return false;
}

bool OcuUnit::_refusesWrite(quint16 reg) const
{
    return _listed("RefusedWrites", reg);
}

OcuProductFamily OcuUnit::_family() const
{
    switch (_preset("ProductFamily").toInt()) {
    case int(OcuProductFamily::Metering):
        return OcuProductFamily::Metering;
    case int(OcuProductFamily::PhaseSwitching):
        return OcuProductFamily::PhaseSwitching;
    default:
        return OcuProductFamily::UnknownProduct;
    }
}

std::optional<quint16> OcuUnit::_registerValue(int reg) const
{
    const auto preset16 = [this](const char* name) {
        return quint16(_preset(name).toUInt());
    };
    if (_bootloader()) {
        // The boot loader knows its identity and status only.
        const bool known =
            reg == address(OcuRegister::VendorId) || reg == address(OcuRegister::ProductId) ||
            reg == address(OcuRegister::SoftwareRevision) ||
            reg == address(OcuRegister::SystemStatus) ||
            inRange(reg, OcuRegister::SerialNumberPart1, OcuRegister::SerialNumberPart8);
        if (!known)
            return std::nullopt;
    }
    if (inRange(reg, OcuRegister::SerialNumberPart1, OcuRegister::SerialNumberPart8)) {
        return encodeText(_preset("SerialNumber").toString(),
                          SerialNumberRegisters)[reg - address(OcuRegister::SerialNumberPart1)];
    }
    if (inRange(reg, OcuRegister::VersionShortSha1, OcuRegister::VersionShortSha4)) {
        return encodeText(m_versionSha,
                          SourceRevisionRegisters)[reg - address(OcuRegister::VersionShortSha1)];
    }
    if (inRange(reg, OcuRegister::EnergyMeterCurrentL1, OcuRegister::EnergyMeterEnergyLowWord) &&
        _family() != OcuProductFamily::Metering)
        return std::nullopt;

    switch (OcuRegister(reg)) {
    case OcuRegister::VendorId:
        return preset16("VendorId");
    case OcuRegister::ProductId:
        return encodeProductId(_bootloader(), _family());
    case OcuRegister::HardwareRevision:
        return preset16("HardwareRevision");
    case OcuRegister::SoftwareRevision:
        return _bootloader() ? preset16("BootloaderRevision") : m_softwareRevision;
    case OcuRegister::SystemStatus:
        return _systemStatus();
    case OcuRegister::ResetStatus:
        return m_resetStatus;
    case OcuRegister::GeneralCommand:
    case OcuRegister::FwVersion:
        return quint16(0);
    case OcuRegister::RCDType:
        return preset16("RcdType");
    case OcuRegister::VersionAdd:
        return m_versionAdd;
    case OcuRegister::ChargeControl:
        return m_chargeControl;
    case OcuRegister::Configuration:
        return m_configuration;
    case OcuRegister::ChargeControllerStatus:
        return _chargeControllerStatus();
    case OcuRegister::ChargeErrorStatus:
        return preset16("ChargeErrorStatus");
    case OcuRegister::TemperatureEnergyMeter:
        return temperatureRegister(_preset("TemperatureEnergyMeter").toInt());
    case OcuRegister::TemperatureLowLimit:
        return temperatureRegister(_preset("TemperatureLowLimit").toInt());
    case OcuRegister::TemperatureHighLimit:
        return temperatureRegister(_preset("TemperatureHighLimit").toInt());
    case OcuRegister::TemperatureNTC:
        return temperatureRegister(_preset("TemperatureNTC").toInt());
    case OcuRegister::DebugVoltages:
        return debugVoltagesRegister(_controlPilotVoltage());
    case OcuRegister::SelfTestStatus:
        return m_selfTestStatus;
    case OcuRegister::EnergyMeterCurrentL1:
    case OcuRegister::EnergyMeterCurrentL2:
    case OcuRegister::EnergyMeterCurrentL3:
        return m_currents[reg - address(OcuRegister::EnergyMeterCurrentL1)];
    case OcuRegister::EnergyMeterCurrentN:
        return currentRegister(_preset("CurrentN").toDouble());
    case OcuRegister::EnergyMeterVoltageL1:
        return voltageRegister(_preset("VoltageL1").toDouble());
    case OcuRegister::EnergyMeterVoltageL2:
        return voltageRegister(_preset("VoltageL2").toDouble());
    case OcuRegister::EnergyMeterVoltageL3:
        return voltageRegister(_preset("VoltageL3").toDouble());
    case OcuRegister::EnergyMeterEnergyHighWord:
        return quint16(_preset("Energy").toUInt() >> 16);
    case OcuRegister::EnergyMeterEnergyLowWord:
        return quint16(_preset("Energy").toUInt() & 0xffff);
    case OcuRegister::RelayCounterHard:
        return m_relayCountHard;
    case OcuRegister::RelayCounterSoft:
        return m_relayCountSoft;
    case OcuRegister::Iso15118:
        return m_cpStateMode;
    default:
        return std::nullopt;
    }
}

quint16 OcuUnit::_systemStatus() const
{
    quint16 status = 0;
    if (_bootloader() && !m_applicationValid)
        status |= ApplicationInvalid;
    if (!_preset("HasBootloader").toBool())
        status |= NoBootloader;
    if (!_bootloader() && _family() == OcuProductFamily::Metering && _preset("MeterReady").toBool())
        status |= EnergyMeterReady;
    if (!_bootloader() && m_configured && (m_configuration & ThreePhaseOutlet))
        status |= ThreePhases;
    if (m_selfTestRunning)
        status |= RcdSelfTestRunning;
    if (!_bootloader() && !m_configured)
        status |= ConfigurationMissing;
    return status;
}

quint16 OcuUnit::_chargeControllerStatus() const
{
    quint16 flags = 0;
    const auto flag = [this, &flags](const char* name, quint16 bit) {
        if (_preset(name).toBool())
            flags |= bit;
    };
    flag("FastStateChange", FastStateChange);
    flag("EvDiode", EvDiodeFeedback);
    flag("FuseFeedback", FuseFeedback);
    if (m_locked)
        flags |= LockFeedback;
    if (!_preset("AutoContactor").toBool()) {
        flag("ContactorOutput", ContactorOutput);
        flag("ContactorL1", ContactorFeedbackL1);
        flag("ContactorL2", ContactorFeedbackL2);
        flag("ContactorL3", ContactorFeedbackL3);
    } else if (m_contactorClosed) {
        flags |= ContactorOutput | ContactorFeedbackL1;
        if (m_configuration & ThreePhaseOutlet)
            flags |= ContactorFeedbackL2 | ContactorFeedbackL3;
    }
    return encodeChargeControllerStatus(_preset("CpState").toInt(),
                                        cableCodeForRating(_preset("CableRating").toInt()), flags);
}

double OcuUnit::_controlPilotVoltage() const
{
    const double preset = _preset("CpVoltage").toDouble();
    if (preset >= 0.0)
        return preset;
    // The positive level of the pilot in A to E; F and X have none.
    static const double Levels[] = {12.0, 9.0, 6.0, 3.0, 0.0, 0.0, 0.0, 0.0};
    return Levels[cpState(quint16(_preset("CpState").toUInt()))];
}

QByteArray OcuUnit::_readRegisters(const QByteArray& request) const
{
    if (request.size() != 5)
        return exception(ReadHoldingRegisters, IllegalDataValue);
    const int start = wordAt(request, 1);
    const int count = wordAt(request, 3);
    if (count < 1 || count > MaxReadCount)
        return exception(ReadHoldingRegisters, IllegalDataValue);
    QByteArray answer;
    answer.append(char(ReadHoldingRegisters));
    answer.append(char(2 * count));
    for (int reg = start; reg < start + count; ++reg) {
        const std::optional<quint16> value = _registerValue(reg);
        if (!value)
            return exception(ReadHoldingRegisters, IllegalDataAddress);
        appendWord(answer, *value);
    }
    return answer;
}

QByteArray OcuUnit::_writeRegister(const QByteArray& request)
{
    if (request.size() != 5)
        return exception(WriteSingleRegister, IllegalDataValue);
    const quint16 reg = wordAt(request, 1);
    const quint16 value = wordAt(request, 3);
    if (_refusesWrite(reg))
        return exception(WriteSingleRegister, DeviceFailure);
    if (_bootloader())
        return _bootloaderCommand(request, reg, value);

    switch (OcuRegister(reg)) {
    case OcuRegister::ResetStatus:
        m_resetStatus &= quint16(~value);
        return request;
    case OcuRegister::GeneralCommand:
        return _applicationCommand(request, value);
    case OcuRegister::ChargeControl: {
        const int phases = phaseOutput(value);
        const bool phasesAllowed =
            _family() == OcuProductFamily::PhaseSwitching ? phases <= MaxPhaseOutput : phases == 0;
        if ((value & ChargeControlReservedMask) || !phasesAllowed)
            return exception(WriteSingleRegister, IllegalDataValue);
        m_chargeControl = value;
        return request;
    }
    case OcuRegister::Configuration: {
        const quint16 lockBits = LockErrorStopsCharging | LockErrorAllowsCharging;
        if ((value & ConfigurationReservedMask) || (value & lockBits) == lockBits)
            return exception(WriteSingleRegister, IllegalDataValue);
        m_configuration = value;
        m_configured = true;
        return request;
    }
    case OcuRegister::EnergyMeterCurrentL1:
    case OcuRegister::EnergyMeterCurrentL2:
    case OcuRegister::EnergyMeterCurrentL3:
        if (_family() != OcuProductFamily::Metering)
            return exception(WriteSingleRegister, IllegalDataAddress);
        m_currents[reg - address(OcuRegister::EnergyMeterCurrentL1)] = value;
        return request;
    case OcuRegister::Iso15118:
        if (value > MaxCpStateMode)
            return exception(WriteSingleRegister, IllegalDataValue);
        m_cpStateMode = value;
        return request;
    default:
        return exception(WriteSingleRegister, IllegalDataAddress);
    }
}

QByteArray OcuUnit::_applicationCommand(const QByteArray& request, quint16 value)
{
    switch (OcuGeneralCommand(value)) {
    case OcuGeneralCommand::Reboot:
        _restartLater(Mode::Application);
        return request;
    case OcuGeneralCommand::RebootToBootloader:
        _restartLater(Mode::Bootloader);
        return request;
    case OcuGeneralCommand::Unlock:
        m_locked = false;
        return request;
    case OcuGeneralCommand::Lock:
        m_locked = true;
        return request;
    case OcuGeneralCommand::RunRcdSelfTest:
        if (!m_selfTestRunning) {
            m_selfTestRunning = true;
            m_selfTestEndsAt = m_clock.elapsed() + _preset("SelfTestDurationMs").toInt();
        }
        return request;
    default:
        // The flash commands belong to the boot loader.
        return exception(WriteSingleRegister, IllegalDataValue);
    }
}

QByteArray OcuUnit::_bootloaderCommand(const QByteArray& request, quint16 reg, quint16 value)
{
    if (reg != address(OcuRegister::GeneralCommand))
        return exception(WriteSingleRegister, IllegalDataAddress);
    // The boot loader confirms a command with the value 1 and refuses it with 0.
    const bool accepted = _preset("BootloaderAccepts").toBool() &&
                          !_listed("BootloaderRefuses", value) && _runBootloaderCommand(value);
    QByteArray answer = request.left(3);
    appendWord(answer, accepted ? 1 : 0);
    return answer;
}

bool OcuUnit::_runBootloaderCommand(quint16 value)
{
    switch (OcuGeneralCommand(value)) {
    case OcuGeneralCommand::Reboot:
        _restartLater(Mode::Application);
        return true;
    case OcuGeneralCommand::RebootToBootloader:
        _restartLater(Mode::Bootloader);
        return true;
    case OcuGeneralCommand::EnableFlashProgramming:
        m_flashEnabled = true;
        return true;
    case OcuGeneralCommand::EraseApplication:
        if (!m_flashEnabled)
            return false;
        m_applicationValid = false;
        m_imageWords = 0;
        return true;
    case OcuGeneralCommand::StartApplication:
        if (m_imageWords > 0) {
            m_applicationValid = true;
            m_imageWords = 0;
            if (const quint16 image = quint16(_preset("ImageSoftwareRevision").toUInt())) {
                m_softwareRevision = image;
                m_versionAdd = quint16(_preset("ImageVersionAdd").toUInt());
                m_versionSha = _preset("ImageVersionSha").toString();
            }
        }
        if (!m_applicationValid)
            return false;
        _restartLater(Mode::Application);
        return true;
    default:
        return false;
    }
}

QByteArray OcuUnit::_exceptionStatus()
{
    QByteArray answer;
    answer.append(char(ReadExceptionStatus));
    if (_bootloader()) {
        answer.append(char(BootloaderRunning));
        return answer;
    }
    quint8 status = 0;
    const struct {
        OcuRegister reg;
        quint8 bit;
    } Watched[] = {
        {OcuRegister::ChargeControllerStatus, ChargeControllerStatusChanged},
        {OcuRegister::ChargeErrorStatus, ChargeErrorStatusChanged},
        {OcuRegister::SystemStatus, SystemStatusChanged},
    };
    for (size_t i = 0; i < std::size(Watched); ++i) {
        const int value = _registerValue(address(Watched[i].reg)).value_or(0);
        if (value != m_reported[i]) {
            status |= Watched[i].bit;
            m_reported[i] = value;
        }
    }
    if (m_resetPending) {
        status |= UnitWasReset;
        m_resetPending = false;
    }
    answer.append(char(status));
    return answer;
}

QByteArray OcuUnit::_writeFileRecord(const QByteArray& request)
{
    if (!_bootloader())
        return exception(WriteFileRecord, IllegalFunction);
    if (!m_flashEnabled)
        return exception(WriteFileRecord, DeviceFailure);
    if (request.size() < 2 || quint8(request.at(1)) != request.size() - 2)
        return exception(WriteFileRecord, IllegalDataValue);
    int words = 0;
    for (int at = 2; at < request.size();) {
        if (request.size() - at < 7)
            return exception(WriteFileRecord, IllegalDataValue);
        if (quint8(request.at(at)) != OcuFrames::FileRecordReferenceType ||
            wordAt(request, at + 1) == 0)
            return exception(WriteFileRecord, IllegalDataAddress);
        const int length = wordAt(request, at + 5);
        if (at + 7 + 2 * length > request.size())
            return exception(WriteFileRecord, IllegalDataValue);
        words += length;
        at += 7 + 2 * length;
    }
    m_imageWords += words;
    if (const int delay = _preset("FileRecordDelayMs").toInt(); delay > 0)
        QThread::msleep(delay);
    return request;
}
