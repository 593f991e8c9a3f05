// The readers of the unit's status registers, its measurements and the small procedures that
// go with them; all run on the reader thread within a polling turn, except the two RCD
// self-test requests.
#include "ocudriver.h"

#include <QDebug>

#include <utility>

using namespace OcuRegisterMap;

namespace {

bool changed(quint16 before, quint16 now, quint16 bit)
{
    return (before & bit) != (now & bit);
}

RcdSelfTestResult selfTestResult(quint16 status)
{
    switch (status) {
    case 0:
        return RcdSelfTestResult::TestOk;
    case 9:
        return RcdSelfTestResult::VacX6FailedToTrigger;
    case 10:
        return RcdSelfTestResult::VacX30FailedToTrigger;
    default:
        return RcdSelfTestResult::OtherFailure;
    }
}

} // namespace

bool ModbusOcu::_readChargeControllerStatus()
{
    const quint16 before = m_chargeControllerStatus;
    quint16 now = 0;
    if (!_readRegisters(address(OcuRegister::ChargeControllerStatus), 1, &now))
        return false;
    m_chargeControllerStatus = now;
    if (!std::exchange(m_keptChargeChecked, true))
        _checkKeptCharge(now);

    // A fixed cable is always there; only a socket outlet sees cables come and go.
    if (!(_configuration() & FixedCable)) {
        const quint16 amperesBefore = cableRatingAmperes(cableCode(before));
        const quint16 amperesNow = cableRatingAmperes(cableCode(now));
        if (amperesBefore != amperesNow) {
            if (amperesBefore == 0) {
                emit cableConnected(m_port);
            } else if (amperesNow == 0) {
                emit cableRemoved(m_port);
            } else {
                qCInfo(lc()) << "_readChargeControllerStatus"
                             << "cable rating changed to: " << amperesNow << "A.";
            }
        }
    }

    const auto stateBefore = CpState(OcuRegisterMap::cpState(before));
    const auto stateNow = CpState(OcuRegisterMap::cpState(now));
    // A change of the vehicle's state or of the contactor may open or close a session: the
    // counter read now goes with it, not one from up to a period before the last energy flowed.
    if (stateBefore != stateNow || changed(before, now, ContactorOutput))
        _readEnergyNow();
    if (stateBefore != stateNow) {
        // Active errors are signalled again after the vehicle side changed, but not in F.
        if (stateNow != CpState::F)
            m_reportedErrors = 0;
        quint16 voltages = 0;
        _readRegisters(address(OcuRegister::DebugVoltages), 1, &voltages);
        emit gotNewCpState(m_port, stateNow, controlPilotVoltage(voltages));
        if (stateNow != CpState::E) {
            std::lock_guard lock(m_mutex);
            m_modeEPending = false;
        }
    } else if (now & FastStateChange) {
        qCWarning(lc()) << "_readChargeControllerStatus"
                        << "OCU indicated that it has read a fast state change!";
        if (stateNow == CpState::B || stateNow == CpState::C) {
            qCInfo(lc()) << "_readChargeControllerStatus"
                         << "Re-sending current assignment";
            std::lock_guard lock(m_mutex);
            _queueChargeControlWrite();
        }
    }

    if (changed(before, now, ContactorOutput)) {
        qCInfo(lc()) << "_readChargeControllerStatus"
                     << "contactor output state changed to" << bool(now & ContactorOutput);
    }
    if (changed(before, now, LockFeedback))
        emit lockFeedbackChanged(m_port, now & LockFeedback);
    if (changed(before, now, EvDiodeFeedback)) {
        qCInfo(lc()) << "_readChargeControllerStatus"
                     << "EV diode feedback changed to" << bool(now & EvDiodeFeedback);
    }
    bool contactorChanged = false;
    for (const Phase phase : {Phase::L1, Phase::L2, Phase::L3}) {
        const quint16 bit = contactorFeedbackBit(int(phase));
        if (changed(before, now, bit)) {
            emit contactorFeedbackChanged(m_port, phase, now & bit);
            contactorChanged = true;
        }
    }
    if (contactorChanged)
        _readContactorCycleCounts();
    if (changed(before, now, FuseFeedback))
        emit fuseFeedbackChanged(m_port, now & FuseFeedback);
    return true;
}

void ModbusOcu::_checkKeptCharge(quint16 status)
{
    if (CpState(OcuRegisterMap::cpState(status)) != CpState::C || !(status & ContactorOutput))
        return;
    quint16 word = 0;
    if (!_readRegisters(address(OcuRegister::ChargeControl), 1, &word))
        return;
    const double offered = OcuRegisterMap::chargeCurrent(word);
    if (!(offered > 0.0))
        return;
    std::lock_guard lock(m_mutex);
    const float assignedBefore = std::exchange(m_assignedCurrent, float(offered));
    // The unit's own word, phase output included, within what this run may offer.
    const quint16 kept = _offeredChargeControl(word);
    if (!(OcuRegisterMap::chargeCurrent(kept) > 0.0)) {
        m_assignedCurrent = assignedBefore;
        return;
    }
    m_chargeControl = kept;
    m_keptCharge = float(OcuRegisterMap::chargeCurrent(kept));
    qCInfo(lc()) << "_checkKeptCharge"
                 << "the unit kept charging at" << *m_keptCharge << "A, keeping its offer";
}

bool ModbusOcu::_readChargeErrorStatus()
{
    quint16 value = 0;
    if (!_readRegisters(address(OcuRegister::ChargeErrorStatus), 1, &value))
        return false;
    for (const OcuErrorCode code : OcuErrors::errorCodesFromRegister(value)) {
        if (m_reportedErrors & quint16(code))
            continue;
        qCWarning(lc()) << "_readChargeErrorStatus"
                        << "got error:" << qUtf8Printable(OcuErrors::text(code));
        m_reportedErrors |= quint16(code);
        emit gotError(m_port, code);
        if (code == OcuErrorCode::SelfTestFailed)
            _readSelfTestStatus();
        else if (code == OcuErrorCode::Contactor)
            _readContactorCycleCounts();
    }
    return true;
}

bool ModbusOcu::_readSystemStatus()
{
    const quint16 before = m_systemStatus;
    quint16 now = 0;
    if (!_readRegisters(address(OcuRegister::SystemStatus), 1, &now))
        return false;
    m_systemStatus = now;

    if (now & ConfigurationMissing) {
        qCDebug(lc()) << "_readSystemStatus"
                      << "OCU is missing configuration";
        _writeConfiguration();
    }
    if ((now & NoBootloader) && !(before & NoBootloader)) {
        qCWarning(lc()) << "_readSystemStatus"
                        << "OCU is missing boot-loader!";
    }
    if (changed(before, now, EnergyMeterReady)) {
        if (now & EnergyMeterReady)
            qCDebug(lc()) << "_readSystemStatus"
                          << "OCU energy meter init done!";
        else
            qCWarning(lc()) << "_readSystemStatus"
                            << "OCU energy meter not ready!";
    }
    if (changed(before, now, ThreePhases)) {
        if (now & ThreePhases)
            qCDebug(lc()) << "_readSystemStatus"
                          << "OCU uses three phases!";
        else
            qCDebug(lc()) << "_readSystemStatus"
                          << "OCU uses single phase";
    }
    const bool running = now & RcdSelfTestRunning;
    if (changed(before, now, RcdSelfTestRunning) && running) {
        qCDebug(lc()) << "_readSystemStatus"
                      << "OCU is running RCD self-test";
    } else if (!running && (changed(before, now, RcdSelfTestRunning) || m_rcdSelfTestSent)) {
        qCDebug(lc()) << "_readSystemStatus"
                      << "OCU completed RCD self-test";
        m_rcdSelfTestSent = false;
        if (rcdSelfTestPending()) {
            // The result is in place before the pending mark falls.
            _readSelfTestStatus();
            std::lock_guard lock(m_mutex);
            m_rcdSelfTestPending = false;
        }
    }
    return true;
}

bool ModbusOcu::_readResetStatus(quint16* reasons)
{
    return _readRegisters(address(OcuRegister::ResetStatus), 1, reasons);
}

void ModbusOcu::_acknowledgeReset(quint16 reasons)
{
    qCWarning(lc()) << "_readResetStatus"
                    << "OCU was reset!";
    for (const int reason : resetReasons(reasons)) {
        qCWarning(lc()) << "_readResetStatus"
                        << "reason:" << qUtf8Printable(resetReasonText(reason));
        // Whatever is left unacknowledged is reported again at the next reset.
        if (!_writeRegister(address(OcuRegister::ResetStatus), resetReasonBit(reason)))
            return;
    }
    if (reasons & ResetSummaryBit)
        _writeRegister(address(OcuRegister::ResetStatus), ResetSummaryBit);
}

void ModbusOcu::_readMeasurements()
{
    quint16 block[MeasurementRegisters] = {};
    if (!_readRegisters(address(OcuRegister::EnergyMeterCurrentL1), MeasurementRegisters, block))
        return;
    // The energy counter completes a reading, and goes first: currents that show a stopped
    // charge are never published beside a counter from before.
    quint16 energy[EnergyRegisters] = {};
    if (!_readRegisters(address(OcuRegister::EnergyMeterEnergyHighWord), EnergyRegisters, energy))
        return;
    m_energyCounter = energyCounter(energy[0], energy[1]);
    const int voltagesAt =
        address(OcuRegister::EnergyMeterVoltageL1) - address(OcuRegister::EnergyMeterCurrentL1);
    for (int phase = 0; phase < 3; ++phase) {
        m_currents[phase] = float(currentAmperes(block[phase]));
        m_voltages[phase] = float(voltageVolts(block[voltagesAt + phase]));
    }
    // A session started before the first reading counts from it.
    qint64 unknown = -1;
    m_sessionStartCounter.compare_exchange_strong(unknown, m_energyCounter.load());
    markAlive();
    emit newReading();
}

void ModbusOcu::_readEnergyNow()
{
    if (!(_configuration() & OwnEnergyMeter) || m_family != OcuProductFamily::Metering)
        return;
    _readMeasurements();
}

void ModbusOcu::_readTemperatures()
{
    quint16 values[TemperatureRegisters] = {};
    if (!_readRegisters(address(OcuRegister::TemperatureEnergyMeter), TemperatureRegisters, values))
        return;
    QList<qint16> temperatures;
    for (const quint16 value : values)
        temperatures << temperatureCelsius(value);
    std::lock_guard lock(m_mutex);
    m_temperatures = temperatures;
}

void ModbusOcu::_writeMeterCurrents()
{
    if (m_family != OcuProductFamily::Metering || (_configuration() & OwnEnergyMeter))
        return;
    EnergyMeter* meter = nullptr;
    {
        std::lock_guard lock(m_mutex);
        meter = m_feedMeter;
    }
    for (int phase = 1; phase <= 3; ++phase) {
        const double amperes = meter ? meter->current(phase) : qQNaN();
        // Each phase on its own: a failed write is logged and the next still goes out.
        _writeRegister(address(OcuRegister::EnergyMeterCurrentL1) + phase - 1,
                       currentRegister(amperes));
    }
}

void ModbusOcu::queueRCDSelfTest()
{
    std::lock_guard lock(m_mutex);
    m_rcdSelfTestPending = true;
    if (std::find(m_commandQueue.begin(), m_commandQueue.end(), OcuCommand::RunRcdSelfTest) !=
        m_commandQueue.end())
        return;
    m_commandQueue.push_front(OcuCommand::RunRcdSelfTest);
    qCDebug(lc()) << "queueRCDSelfTest"
                  << "queued RCD self-test";
}

void ModbusOcu::abortQueuedRCDSelfTest()
{
    std::lock_guard lock(m_mutex);
    m_rcdSelfTestPending = false;
    const auto queued =
        std::find(m_commandQueue.begin(), m_commandQueue.end(), OcuCommand::RunRcdSelfTest);
    if (queued == m_commandQueue.end())
        return;
    m_commandQueue.erase(queued);
    qCDebug(lc()) << "abortQueuedRCDSelfTest"
                  << "aborting queued RCD self-test";
}

void ModbusOcu::_runRCDSelfTest()
{
    if (_writeRegister(address(OcuRegister::GeneralCommand),
                       quint16(OcuGeneralCommand::RunRcdSelfTest))) {
        qCInfo(lc()) << "_runRCDSelfTest"
                     << "sent command to manually run RCD self-test";
        m_rcdSelfTestSent = true;
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_rcdSelfTestResult = RcdSelfTestResult::NoResult;
        m_rcdSelfTestPending = false;
    }
    qCWarning(lc()) << "_runRCDSelfTest"
                    << "failed to send command to manually run RCD self-test";
}

void ModbusOcu::_readSelfTestStatus()
{
    quint16 value = 0;
    const bool read = _readRegisters(address(OcuRegister::SelfTestStatus), 1, &value);
    if (read) {
        qCInfo(lc()) << "_readSelfTestStatus"
                     << "OCU self test code:" << value << qUtf8Printable(selfTestStatusText(value));
    }
    std::lock_guard lock(m_mutex);
    if (m_rcdSelfTestPending)
        m_rcdSelfTestResult = read ? selfTestResult(value) : RcdSelfTestResult::NoResult;
}

void ModbusOcu::_readContactorCycleCounts()
{
    quint16 counts[RelayCounterRegisters] = {};
    if (!_readRegisters(address(OcuRegister::RelayCounterHard), RelayCounterRegisters, counts))
        return;
    const std::pair<ContactorCycleKind, quint16> read[] = {
        {ContactorCycleKind::Hard, counts[0]},
        {ContactorCycleKind::Soft, counts[1]},
    };
    QMap<int, quint16> stored;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [kind, count] : read) {
            if (m_cycleCounts.value(int(kind)) == count)
                continue;
            m_cycleCounts[int(kind)] = count;
            m_cycleCountChanged[int(kind)] = true;
        }
        stored = m_cycleCounts;
    }
    for (const ContactorCycleKind kind : {ContactorCycleKind::Soft, ContactorCycleKind::Hard}) {
        if (!m_cycleCountChanged.value(int(kind)))
            continue;
        m_cycleCountChanged[int(kind)] = false;
        qCInfo(lc()) << "_readContactorCycleCounts"
                     << (kind == ContactorCycleKind::Soft ? "Soft" : "Hard")
                     << "contactor cycles increased to" << stored.value(int(kind));
    }
}

void ModbusOcu::_updateCpStateMode()
{
    if (!m_iso15118)
        return;
    CommonTypes::CpStateMode mode = CommonTypes::CpStateMode::MODE_NORMAL;
    {
        std::lock_guard lock(m_mutex);
        mode = m_cpStateMode;
        // From here until the unit reports another state than E, E is no short.
        if (mode == CommonTypes::CpStateMode::MODE_E)
            m_modeEPending = true;
    }
    qCInfo(lc()) << "_updateCpStateMode"
                 << "Setting operation mode to" << mode;
    if (!_writeRegister(address(OcuRegister::Iso15118), quint16(int(mode)))) {
        qCWarning(lc()) << "_updateCpStateMode"
                        << "could not set OcuIso15118";
    }
}
