/*
 * Simulates one control unit that runs either its application or its boot loader and changes only
 * while it answers. For each request answer() takes over changed presets, finishes a due restart
 * or self test, counts energy, then sets the contactor and the vehicle's current, and only then
 * handles the function code. Some presets are read directly whenever they are needed; others are
 * copied into members because the master's commands change them as well. A restart drops what the
 * master configured, and the exception status tells the master what has changed since it last
 * asked.
 */
#include "ocuunit.h"

#include "ocusimnames.h"
#include "rtupdu.h"

#include <QStringList>
#include <QThread>

#include <chrono>

using namespace OcuSimMap;
using namespace RtuPdu;

namespace {
constexpr quint8 ReadExceptionStatus = 0x07;
constexpr quint8 WriteFileRecord = 0x15;

// Both report the reset; the reason of a commanded restart and the one at start.
const quint16 PowerOnReason = resetBit(0);
const quint16 ExternalReason = resetBit(1);

// Both ends belong to the range.
bool inRange(int value, Register first, Register last)
{
    return value >= number(first) && value <= number(last);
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
    // The unit is silent from the restart command until this time has passed.
    declare("RestartDelayMs", 200);
    // Answers lost on the line, each once, after the unit acted on its request: "events" the
    // next exception status that reports a change, a register number the next read that
    // starts there. Separated by commas; a new value replaces what is left.
    declare("LoseAnswers", QString());
    // A new value other than 0 resets the unit with these reason bits.
    declare("ResetStatus", 0);
    // Identity and firmware.
    declare("ProductFamily", int(Family::Metering));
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
    // Taken over, like the text below, only together with an ImageSoftwareRevision other than 0.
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
    // The vehicle draws the lower of the offer and its demand on each phase, reached over
    // RampMs once the contactor has closed; a phase without demand draws nothing. A fixed
    // current of 0 or more on a phase is drawn whatever the offer (overcurrent tests).
    declare("DemandL1", 16.0);
    declare("DemandL2", 16.0);
    declare("DemandL3", 16.0);
    declare("RampMs", 1000);
    declare("CurrentL1", -1.0);
    declare("CurrentL2", -1.0);
    declare("CurrentL3", -1.0);
    declare("CurrentN", 0.0);
    declare("VoltageL1", 230.0);
    declare("VoltageL2", 230.0);
    declare("VoltageL3", 230.0);
    // The energy counter in hundredths of a watt-hour; it counts from the voltages and the
    // measured currents while the contactor is closed, and a new value sets it.
    declare("Energy", 0.0);
    declare("RelayCounterHard", 0);
    declare("RelayCounterSoft", 0);

    m_clock.start();
    // The mode and a reset are events; at start the unit simply powers on in its mode.
    QVariant mode;
    QVariant reset;
    // These two calls mark the initial values as applied. Without them _applyPresets() would see
    // both as new, and restart the unit with the external reason instead of the power-on one.
    _presetChanged("Bootloader", &mode);
    _presetChanged("ResetStatus", &reset);
    _applyPresets();
    // Comes after _applyPresets(), because _restart() needs m_applicationValid to decide whether
    // the application can run.
    _restart(mode.toBool() ? Mode::Bootloader : Mode::Application, PowerOnReason);
}

// Returns no value when the unit stays silent. The time-driven steps run even then, so a unit that
// does not answer still counts energy, moves its contactor and finishes a restart.
std::optional<QByteArray> OcuUnit::answer(const QByteArray& request)
{
    _applyPresets();
    _advanceClock();
    // Up to now at the contactor's state so far, then the state from now on.
    _countEnergy();
    _updateContactor();
    // Needs the contactor's new state: a contactor that has just opened ends the current in this
    // same answer.
    _updateDraw();
    if (request.isEmpty() || m_restarting || !_preset("Answering").toBool())
        return std::nullopt;
    const quint8 function = quint8(request.at(0));
    QByteArray reply;
    switch (function) {
    case ReadHoldingRegisters:
        reply = _readRegisters(request);
        break;
    case WriteSingleRegister:
        reply = _writeRegister(request);
        break;
    case ReadExceptionStatus:
        reply = _exceptionStatus();
        break;
    case WriteFileRecord:
        reply = _writeFileRecord(request);
        break;
    default:
        reply = exception(function, IllegalFunction);
        break;
    }
    // Checked after the request was handled, so its effects stay: a lost exception status has
    // already marked its changes as reported, and the next one does not repeat them.
    if (_losesAnswer(request, reply))
        return std::nullopt;
    return reply;
}

bool OcuUnit::_losesAnswer(const QByteArray& request, const QByteArray& answer)
{
    if (m_answersToLose.isEmpty())
        return false;
    // The four change bits of the exception status. The boot loader bit, 0x01, is outside the
    // mask, so the boot loader's answer does not count as an event.
    constexpr quint8 EventBits = 0xf0;
    const quint8 function = quint8(request.at(0));
    QString kind;
    if (function == ReadExceptionStatus && answer.size() == 2 && (quint8(answer.at(1)) & EventBits))
        kind = QStringLiteral("events");
    else if (function == ReadHoldingRegisters && request.size() == 5)
        kind = QString::number(wordAt(request, 1));
    // One entry is used up for each lost answer: "256,256" loses two reads that start at register
    // 256, while a read from 255 that merely covers 256 is answered. The items are compared
    // untrimmed, so the list takes no spaces.
    return !kind.isEmpty() && m_answersToLose.removeOne(kind);
}

QVariant OcuUnit::_preset(const char* name) const
{
    return presetValue(OcuSimNames::UnitInterface, QString::fromLatin1(name));
}

// Hands out the current value in any case and returns true when it differs from the one last
// applied, or on the first call. The comparison is with the preset, not with the unit's state:
// after the master has unlocked, setting LockFeedback to true again has no effect unless a request
// saw it false in between.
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
    // Must come before the Bootloader preset, whose restart enters the application only when that
    // is valid. A test can then change both presets before one request.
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
    // Sets the counter before _countEnergy() runs, so with a closed contactor the time since the
    // previous request is still added on top in the same answer.
    if (_presetChanged("Energy", &value))
        m_energy = value.toDouble();
    if (_presetChanged("RelayCounterHard", &value))
        m_relayCountHard = quint16(value.toUInt());
    if (_presetChanged("RelayCounterSoft", &value))
        m_relayCountSoft = quint16(value.toUInt());
    // Restarts at once and clears a restart that is still waiting, so one the master commanded
    // just before does not follow.
    if (_presetChanged("Bootloader", &value))
        _restart(value.toBool() ? Mode::Bootloader : Mode::Application, ExternalReason);
    // Going back to 0 restarts nothing but is remembered, which lets a test give the same bits a
    // second time.
    if (_presetChanged("ResetStatus", &value) && value.toUInt() != 0)
        _restart(m_mode, quint16(value.toUInt()));
    if (_presetChanged("LoseAnswers", &value))
        m_answersToLose = value.toString().split(u',', Qt::SkipEmptyParts);
}

void OcuUnit::_advanceClock()
{
    const qint64 now = m_clock.elapsed();
    // _restart() clears m_restarting, so the request that finds the time elapsed is already
    // answered by the restarted unit. It also ends a self test, which then leaves no new result
    // behind.
    if (m_restarting && now >= m_restartAt)
        _restart(m_restartMode, ExternalReason);
    if (m_selfTestRunning && now >= m_selfTestEndsAt) {
        m_selfTestRunning = false;
        m_selfTestStatus = quint16(_preset("SelfTestResult").toUInt());
    }
}

// Adds the energy since the previous request. The modelled current is the one computed at that
// request and is held for the whole gap, so frequent polling follows a ramp more closely.
void OcuUnit::_countEnergy()
{
    const qint64 now = m_clock.elapsed();
    const qint64 elapsed = now - m_energyCountedAt;
    // Moved on even while the contactor is open; otherwise the open time would be counted at the
    // first request after it closes.
    m_energyCountedAt = now;
    if (!m_contactorClosed || elapsed <= 0)
        return;
    static const char* const Voltages[] = {"VoltageL1", "VoltageL2", "VoltageL3"};
    // Volts times amperes over the phases, then watts times milliseconds. Three phases of 230 V
    // and 16 A are 11040 W, and 1000 ms of that add about 306.7, which is 3.07 Wh.
    double watts = 0.0;
    for (int phase = 0; phase < 3; ++phase)
        watts += _preset(Voltages[phase]).toDouble() * _measuredMilliamperes(phase) / 1000.0;
    // Hundredths of a watt-hour.
    m_energy += watts * elapsed / 3600.0 / 10.0;
}

void OcuUnit::_updateDraw()
{
    static const char* const Demands[] = {"DemandL1", "DemandL2", "DemandL3"};
    const int state = _preset("CpState").toInt();
    // States 2 and 3 are C and D, the same two that let the contactor close.
    const bool charging = m_contactorClosed && (state == 2 || state == 3);
    const qint64 now = m_clock.elapsed();
    const double offer = offeredAmperes(m_chargeControl);
    const qint64 rampMs = qMax(0, _preset("RampMs").toInt());
    for (int phase = 0; phase < 3; ++phase) {
        Draw& draw = m_draw[phase];
        if (!charging) {
            // Nothing flows through an open contactor, at once.
            draw = Draw{};
            continue;
        }
        // Without the three-phase bit in the configuration only L1 carries current, whatever the
        // demands on L2 and L3.
        const bool connected = phase == 0 || (m_configuration & CfgThreePhase);
        const double target =
            connected ? qMax(0.0, qMin(offer, _preset(Demands[phase]).toDouble())) : 0.0;
        // A new target starts a new ramp from the current reached so far, so the current does not
        // jump. With a ramp of 1000 ms towards 16 A it is at 4 A after 250 ms; an offer of 6 A
        // then takes it from 4 to 6 A over another 1000 ms.
        if (target != draw.to) {
            draw.from = draw.now;
            draw.to = target;
            draw.since = now;
        }
        // A ramp time of 0 reaches the target at once, which also avoids dividing by 0. Past the
        // end of the ramp the share stays at 1.
        const double done = rampMs > 0 ? qMin(1.0, double(now - draw.since) / double(rampMs)) : 1.0;
        draw.now = draw.from + (draw.to - draw.from) * done;
    }
}

// Chooses the first source that applies: the fixed preset, then the value the master fed, then the
// modelled draw. Registers and energy both use it, so they agree on the current.
quint16 OcuUnit::_measuredMilliamperes(int phase) const
{
    static const char* const Fixed[] = {"CurrentL1", "CurrentL2", "CurrentL3"};
    const double fixed = _preset(Fixed[phase]).toDouble();
    // 0 is a fixed current too; only a negative preset leaves the choice to the sources below.
    if (fixed >= 0.0)
        return milliamperes(fixed);
    // The master feeds the currents of an outlet meter that is not the unit's own.
    if (!(m_configuration & CfgOwnMeter) && m_fedCurrents[phase])
        return *m_fedCurrents[phase];
    return milliamperes(m_draw[phase].now);
}

quint32 OcuUnit::_energyCounter() const
{
    // Drops the fraction, which m_energy keeps so that small amounts add up over many requests.
    // The count wraps to 0 after 4294967295, as a 32-bit counter does.
    return quint32(quint64(m_energy) & 0xffffffffu);
}

void OcuUnit::_updateContactor()
{
    const int state = _preset("CpState").toInt();
    // Needs the running application, a configuration written since the last restart, state C or D,
    // an offer above 0 and no error. As a restart clears the configuration and the offer, it also
    // opens the contactor.
    const bool closed = !_bootloader() && m_configured && (state == 2 || state == 3) &&
                        (m_chargeControl & ControlCurrentBits) != 0 &&
                        _preset("ChargeErrorStatus").toUInt() == 0;
    // Counts closings, not openings, and before m_contactorClosed takes the new state.
    if (closed && !m_contactorClosed)
        ++m_relayCountSoft;
    // With the counter, so that a test knows what the unit counted while it was closed.
    if (closed != m_contactorClosed) {
        recordEntry(QStringLiteral("ocu.Contactor(%1, %2, %3)")
                        .arg(unitAddress())
                        .arg(closed ? QStringLiteral("closed") : QStringLiteral("open"))
                        .arg(_energyCounter()));
    }
    m_contactorClosed = closed;
}

void OcuUnit::_restart(Mode mode, quint16 reasons)
{
    m_restarting = false;
    // An application that is not valid cannot be started, so the unit ends up in its boot loader
    // even when the application was asked for.
    m_mode = mode == Mode::Application && m_applicationValid ? Mode::Application : Mode::Bootloader;
    // The reasons of several restarts add up until the master clears them by writing to the reset
    // register.
    m_resetStatus |= reasons | ResetSummary;
    m_resetPending = true;
    // A restarted unit has forgotten what the master told it.
    m_configured = false;
    // The lock, the energy, the relay counters and the count of written image words are not
    // touched here and outlive the restart.
    m_configuration = 0;
    m_chargeControl = 0;
    m_cpStateMode = 0;
    m_flashEnabled = false;
    m_selfTestRunning = false;
    m_fedCurrents = {};
    // A register value is never -1, so the application's first exception status after a restart
    // reports each watched register as changed.
    m_reported = {-1, -1, -1};
}

// Silences the unit from the next request on. The command itself is still confirmed, because
// answer() tests m_restarting before it handles the request. With a delay of 0 the next request
// completes the restart.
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
        // Compared as decimal text, so 256 matches "256" and " 256 " but not "0x100".
        if (item.trimmed() == QString::number(value))
            return true;
    }
    return false;
}

bool OcuUnit::_refusesWrite(quint16 reg) const
{
    return _listed("RefusedWrites", reg);
}

// Any other number becomes Unknown: the product ID then reads 0x00ff and the unit has no
// measurement registers.
Family OcuUnit::_family() const
{
    switch (_preset("ProductFamily").toInt()) {
    case int(Family::Metering):
        return Family::Metering;
    case int(Family::PhaseSwitching):
        return Family::PhaseSwitching;
    default:
        return Family::Unknown;
    }
}

// No value means that the unit has no such register in its present mode or family, while 0 is an
// ordinary reading. Reads and the exception status both take their values from here, so they
// cannot disagree.
std::optional<quint16> OcuUnit::_registerValue(int reg) const
{
    const auto preset16 = [this](const char* name) {
        return quint16(_preset(name).toUInt());
    };
    if (_bootloader()) {
        // The boot loader knows its identity and status only.
        const bool known =
            reg == number(Register::VendorId) || reg == number(Register::ProductId) ||
            reg == number(Register::SoftwareRevision) || reg == number(Register::SystemStatus) ||
            inRange(reg, Register::SerialNumberFirst, Register::SerialNumberLast);
        if (!known)
            return std::nullopt;
    }
    if (inRange(reg, Register::SerialNumberFirst, Register::SerialNumberLast)) {
        // text() returns exactly SerialRegisters words, which keeps the index within the list. The
        // default for port 1, "QLB000000000001", has 15 characters, so the low byte of the last
        // register is 0.
        return text(_preset("SerialNumber").toString(),
                    SerialRegisters)[reg - number(Register::SerialNumberFirst)];
    }
    if (inRange(reg, Register::VersionShaFirst, Register::VersionShaLast)) {
        return text(m_versionSha, ShaRegisters)[reg - number(Register::VersionShaFirst)];
    }
    // Currents, voltages and energy, registers 512 to 520, exist in the metering family alone.
    if (inRange(reg, Register::CurrentL1, Register::EnergyLow) && _family() != Family::Metering)
        return std::nullopt;

    switch (Register(reg)) {
    case Register::VendorId:
        return preset16("VendorId");
    case Register::ProductId:
        return productId(_bootloader(), _family());
    case Register::HardwareRevision:
        return preset16("HardwareRevision");
    case Register::SoftwareRevision:
        return _bootloader() ? preset16("BootloaderRevision") : m_softwareRevision;
    case Register::SystemStatus:
        return _systemStatus();
    case Register::ResetStatus:
        return m_resetStatus;
    case Register::GeneralCommand:
    case Register::FwVersion:
        return quint16(0);
    case Register::RcdType:
        return preset16("RcdType");
    case Register::VersionAdd:
        return m_versionAdd;
    case Register::ChargeControl:
        return m_chargeControl;
    case Register::Configuration:
        return m_configuration;
    case Register::ChargeControllerStatus:
        return _chargeControllerStatus();
    case Register::ChargeErrorStatus:
        return preset16("ChargeErrorStatus");
    case Register::TemperatureEnergyMeter:
        return temperature(_preset("TemperatureEnergyMeter").toInt());
    case Register::TemperatureLowLimit:
        return temperature(_preset("TemperatureLowLimit").toInt());
    case Register::TemperatureHighLimit:
        return temperature(_preset("TemperatureHighLimit").toInt());
    case Register::TemperatureNtc:
        return temperature(_preset("TemperatureNTC").toInt());
    case Register::DebugVoltages:
        return debugVoltages(_controlPilotVoltage());
    case Register::SelfTestStatus:
        return m_selfTestStatus;
    case Register::CurrentL1:
    case Register::CurrentL2:
    case Register::CurrentL3:
        return _measuredMilliamperes(reg - number(Register::CurrentL1));
    case Register::CurrentN:
        return milliamperes(_preset("CurrentN").toDouble());
    case Register::VoltageL1:
        return centivolts(_preset("VoltageL1").toDouble());
    case Register::VoltageL2:
        return centivolts(_preset("VoltageL2").toDouble());
    case Register::VoltageL3:
        return centivolts(_preset("VoltageL3").toDouble());
    case Register::EnergyHigh:
        // Both halves come from a counter that moves before the request is dispatched, so they
        // belong together when one request reads them both.
        return quint16(_energyCounter() >> 16);
    case Register::EnergyLow:
        return quint16(_energyCounter() & 0xffff);
    case Register::RelayCounterHard:
        return m_relayCountHard;
    case Register::RelayCounterSoft:
        return m_relayCountSoft;
    case Register::CpMode:
        return m_cpStateMode;
    default:
        return std::nullopt;
    }
}

quint16 OcuUnit::_systemStatus() const
{
    quint16 status = 0;
    // Reported by the boot loader alone; the application's status leaves this bit clear.
    if (_bootloader() && !m_applicationValid)
        status |= SysApplicationInvalid;
    if (!_preset("HasBootloader").toBool())
        status |= SysNoBootloader;
    if (!_bootloader() && _family() == Family::Metering && _preset("MeterReady").toBool())
        status |= SysMeterReady;
    if (!_bootloader() && m_configured && (m_configuration & CfgThreePhase))
        status |= SysThreePhases;
    if (m_selfTestRunning)
        status |= SysSelfTestRunning;
    // Set after each start of the application until the master writes a configuration, which tells
    // the master that its settings are gone.
    if (!_bootloader() && !m_configured)
        status |= SysConfigurationMissing;
    return status;
}

quint16 OcuUnit::_chargeControllerStatus() const
{
    quint16 flags = 0;
    const auto flag = [this, &flags](const char* name, quint16 bit) {
        if (_preset(name).toBool())
            flags |= bit;
    };
    flag("FastStateChange", StFastChange);
    flag("EvDiode", StEvDiode);
    flag("FuseFeedback", StFuse);
    // Taken from the member and not from the LockFeedback preset, because the lock and unlock
    // commands change it too.
    if (m_locked)
        flags |= StLock;
    // The four presets shape the reported bits only. Energy, current and the relay counter go on
    // following m_contactorClosed.
    if (!_preset("AutoContactor").toBool()) {
        flag("ContactorOutput", StContactorOutput);
        flag("ContactorL1", StContactorL1);
        flag("ContactorL2", StContactorL2);
        flag("ContactorL3", StContactorL3);
    } else if (m_contactorClosed) {
        flags |= StContactorOutput | StContactorL1;
        if (m_configuration & CfgThreePhase)
            flags |= StContactorL2 | StContactorL3;
    }
    return controllerStatus(_preset("CpState").toInt(), cableCode(_preset("CableRating").toInt()),
                            flags);
}

double OcuUnit::_controlPilotVoltage() const
{
    // A negative preset chooses the level by state: state 2 gives 6 V, which register 264 shows as
    // 0x3c00. The mask keeps the index within the eight levels.
    const double preset = _preset("CpVoltage").toDouble();
    if (preset >= 0.0)
        return preset;
    // The positive level of the pilot in A to E; F and X have none.
    static const double Levels[] = {12.0, 9.0, 6.0, 3.0, 0.0, 0.0, 0.0, 0.0};
    return Levels[_preset("CpState").toUInt() & 0x7];
}

QByteArray OcuUnit::_readRegisters(const QByteArray& request) const
{
    return readHoldingRegisters(request, [this](int reg) { return _registerValue(reg); });
}

QByteArray OcuUnit::_writeRegister(const QByteArray& request)
{
    if (request.size() != 5)
        return exception(WriteSingleRegister, IllegalDataValue);
    const quint16 reg = wordAt(request, 1);
    const quint16 value = wordAt(request, 3);
    // Tested before the mode, so the refusal covers the boot loader's command register as well,
    // and nothing has changed yet.
    if (_refusesWrite(reg))
        return exception(WriteSingleRegister, DeviceFailure);
    if (_bootloader())
        return _bootloaderCommand(request, reg, value);

    switch (Register(reg)) {
    case Register::ResetStatus:
        // Writing a 1 clears that bit: 0x8400 with 0x0400 written leaves 0x8000. Bits set since
        // the master's read therefore survive its write.
        m_resetStatus &= quint16(~value);
        return request;
    case Register::GeneralCommand:
        return _applicationCommand(request, value);
    case Register::ChargeControl: {
        // 0x2040 asks for phase output 1 and 16 A. The phase-switching family accepts it; the
        // others accept output 0 alone.
        const int phases = phaseOutputOf(value);
        const bool phasesAllowed =
            _family() == Family::PhaseSwitching ? phases <= MaxPhaseOutput : phases == 0;
        if ((value & ControlZeroBits) || !phasesAllowed)
            return exception(WriteSingleRegister, IllegalDataValue);
        // Each new offer in order with the rest, so that a test can follow what was offered,
        // and when on the machine's monotonic clock, to lay the offers of two stations side by
        // side.
        if ((value & ControlCurrentBits) != (m_chargeControl & ControlCurrentBits))
            recordEntry(QStringLiteral("ocu.Offer(%1, %2) at %3 ms")
                            .arg(unitAddress())
                            .arg(offeredAmperes(value))
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()));
        // Stored after the comparison above, which needs the previous offer to leave out repeated
        // ones. A change of phase output alone is stored but not recorded.
        m_chargeControl = value;
        return request;
    }
    case Register::Configuration: {
        const quint16 lockBits = CfgLockStops | CfgLockAllows;
        // The two lock bits exclude each other: either one or neither is accepted, both together
        // are refused.
        if ((value & CfgZeroBit) || (value & lockBits) == lockBits)
            return exception(WriteSingleRegister, IllegalDataValue);
        m_configuration = value;
        // Any accepted value counts, even 0. From here the missing-configuration bit is gone and
        // the contactor may close.
        m_configured = true;
        return request;
    }
    case Register::CurrentL1:
    case Register::CurrentL2:
    case Register::CurrentL3:
        if (_family() != Family::Metering)
            return exception(WriteSingleRegister, IllegalDataAddress);
        // Kept in milliamperes as written, but used only while the configuration leaves the
        // own-meter bit clear. A restart forgets it.
        m_fedCurrents[reg - number(Register::CurrentL1)] = value;
        return request;
    case Register::CpMode:
        if (value > MaxCpMode)
            return exception(WriteSingleRegister, IllegalDataValue);
        m_cpStateMode = value;
        return request;
    default:
        return exception(WriteSingleRegister, IllegalDataAddress);
    }
}

QByteArray OcuUnit::_applicationCommand(const QByteArray& request, quint16 value)
{
    // The value must be exactly one command: 3, the sum of the two reboot commands, is refused and
    // not split into bits.
    switch (Command(value)) {
    case Command::Reboot:
        _restartLater(Mode::Application);
        return request;
    case Command::RebootToBootloader:
        _restartLater(Mode::Bootloader);
        return request;
    case Command::Unlock:
        m_locked = false;
        return request;
    case Command::Lock:
        m_locked = true;
        return request;
    case Command::RcdSelfTest:
        // A second command during a running test is confirmed but does not extend it.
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

// Unlike the application, which echoes a command, the boot loader replaces the value in the echo
// with its verdict. The two refusal presets are tested first, so a command they refuse is not run.
QByteArray OcuUnit::_bootloaderCommand(const QByteArray& request, quint16 reg, quint16 value)
{
    if (reg != number(Register::GeneralCommand))
        return exception(WriteSingleRegister, IllegalDataAddress);
    // The boot loader confirms a command with the value 1 and refuses it with 0.
    const bool accepted = _preset("BootloaderAccepts").toBool() &&
                          !_listed("BootloaderRefuses", value) && _runBootloaderCommand(value);
    QByteArray answer = request.left(3);
    appendWord(answer, accepted ? 1 : 0);
    return answer;
}

// Flashing goes through these commands in order: enable, erase, the file records, then start. A
// refused step returns false and changes nothing.
bool OcuUnit::_runBootloaderCommand(quint16 value)
{
    switch (Command(value)) {
    case Command::Reboot:
        // With an erased application this ends in the boot loader again, by the choice _restart()
        // makes.
        _restartLater(Mode::Application);
        return true;
    case Command::RebootToBootloader:
        _restartLater(Mode::Bootloader);
        return true;
    case Command::EnableFlash:
        m_flashEnabled = true;
        return true;
    case Command::EraseApplication:
        // Flashing must have been enabled since the last restart, which clears m_flashEnabled.
        if (!m_flashEnabled)
            return false;
        m_applicationValid = false;
        m_imageWords = 0;
        return true;
    case Command::StartApplication:
        // Any written words make the application valid, as their content is not looked at. The
        // count is then used up, so a later start depends on m_applicationValid alone.
        if (m_imageWords > 0) {
            m_applicationValid = true;
            m_imageWords = 0;
            if (const quint16 image = quint16(_preset("ImageSoftwareRevision").toUInt())) {
                m_softwareRevision = image;
                m_versionAdd = quint16(_preset("ImageVersionAdd").toUInt());
                m_versionSha = _preset("ImageVersionSha").toString();
            }
        }
        // Reached after an erase with no image written since: there is nothing to start.
        if (!m_applicationValid)
            return false;
        _restartLater(Mode::Application);
        return true;
    default:
        return false;
    }
}

// Reading the status uses up its events. The first answer of a restarted application is 0xf0, for
// three changed registers and the reset; with no further change the next one is 0.
QByteArray OcuUnit::_exceptionStatus()
{
    QByteArray answer;
    answer.append(char(ReadExceptionStatus));
    // The boot loader reports its mode alone and leaves the pending reset for the application to
    // report.
    if (_bootloader()) {
        answer.append(char(ExBootloader));
        return answer;
    }
    quint8 status = 0;
    const struct {
        Register reg;
        quint8 bit;
    } Watched[] = {
        {Register::ChargeControllerStatus, ExControllerStatus},
        {Register::ChargeErrorStatus, ExErrorStatus},
        {Register::SystemStatus, ExSystemStatus},
    };
    for (size_t i = 0; i < std::size(Watched); ++i) {
        const int value = _registerValue(number(Watched[i].reg)).value_or(0);
        if (value != m_reported[i]) {
            status |= Watched[i].bit;
            m_reported[i] = value;
        }
    }
    if (m_resetPending) {
        status |= ExReset;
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
    // The byte count covers everything after itself, so it is two less than the size of the
    // request.
    if (request.size() < 2 || quint8(request.at(1)) != request.size() - 2)
        return exception(WriteFileRecord, IllegalDataValue);
    int words = 0;
    for (int at = 2; at < request.size();) {
        // Each group starts with seven bytes: the reference type, the file number, the record
        // number and the length in words. Its data follow, so a group with 4 words takes 15 bytes.
        if (request.size() - at < 7)
            return exception(WriteFileRecord, IllegalDataValue);
        if (quint8(request.at(at)) != FileReferenceType || wordAt(request, at + 1) == 0)
            return exception(WriteFileRecord, IllegalDataAddress);
        const int length = wordAt(request, at + 5);
        // Checked before moving on, so that the next group starts within the request or exactly at
        // its end.
        if (at + 7 + 2 * length > request.size())
            return exception(WriteFileRecord, IllegalDataValue);
        words += length;
        at += 7 + 2 * length;
    }
    // Added after the whole request has been checked, so a bad group leaves the count as it was
    // even when good ones came before it. The data themselves are not kept.
    m_imageWords += words;
    // Blocks the calling thread, so the answer goes out only after the delay.
    if (const int delay = _preset("FileRecordDelayMs").toInt(); delay > 0)
        QThread::msleep(delay);
    return request;
}
