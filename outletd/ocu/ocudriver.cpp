/*
 * Drives one control unit on a Modbus line from two threads. The main thread changes the wanted
 * state (configuration, offered current, lock) under m_mutex and queues commands; the reader
 * thread calls useContext() once per turn, which checks that the unit answers, reads what it
 * reports as changed, carries out one queued command and periodically takes measurements.
 * Accessors answer from cached values without using the line. The same turn also installs
 * firmware: a unit whose version differs from the file's is sent to its boot loader, erased,
 * programmed and restarted. No current is offered until configure() has run.
 */
#include "ocudriver.h"

#include "configurationmanager.h"
#include "modbusmanager.h"
#include "ocucpmodelink.h"
#include "ocufirmwaretransfer.h"
#include "ocuframes.h"
#include "outletlogging.h"
#include "systemmanager.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using namespace OcuRegisterMap;

namespace {

// Tries for one register access or raw exchange within a turn before it counts as failed.
constexpr int Attempts = 3;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The most the quarter-ampere field can offer.
constexpr double MaxOfferedCurrent = 63.75;

// The timing values are shared by all units and atomic, so that setTiming() may change them while
// a reader thread polls. Their start values are those of a default-built Timing.
std::atomic<int> communicationTimeoutMs{ModbusOcu::Timing().communicationTimeoutMs};
std::atomic<int> offlineRetryMs{ModbusOcu::Timing().offlineRetryMs};
std::atomic<int> restartWaitMs{ModbusOcu::Timing().restartWaitMs};
std::atomic<int> measurementPeriodMs{ModbusOcu::Timing().measurementPeriodMs};
std::atomic<int> firmwareTransferBudgetMs{ModbusOcu::Timing().firmwareTransferBudgetMs};
std::atomic<int> turnPeriodMs{ModbusOcu::Timing().turnPeriodMs};
// More than this many installations failed: the unit keeps what it runs.
constexpr int MaxInstallationAttempts = 4;

// A function-local static is built at first use, so the factory can be set whatever the order in
// which other static objects are initialised. It stays empty until setCpModeLinkFactory() is
// called.
std::function<OcuCpModeLink*()>& cpModeLinkFactory()
{
    static std::function<OcuCpModeLink*()> factory;
    return factory;
}

// Units are addressed from UnitAddressBase upwards: address UnitAddressBase + 2 belongs to port 2.
int portOfAddress(unsigned address)
{
    return int(address) - UnitAddressBase;
}

// Without a global SystemManager there is no configuration to ask, and the unit counts as not
// using ISO 15118.
bool globalIso15118(unsigned address)
{
    const SystemManager* system = SystemManager::global();
    return system &&
           ModbusOcu::portUsesIso15118(*system->configurationManager(), portOfAddress(address));
}

} // namespace

// Applies to all units from their next comparison on. The values are stored one by one, not as a
// single step.
void ModbusOcu::setTiming(const Timing& timing)
{
    communicationTimeoutMs = timing.communicationTimeoutMs;
    offlineRetryMs = timing.offlineRetryMs;
    restartWaitMs = timing.restartWaitMs;
    measurementPeriodMs = timing.measurementPeriodMs;
    firmwareTransferBudgetMs = timing.firmwareTransferBudgetMs;
    turnPeriodMs = timing.turnPeriodMs;
}

ModbusOcu::Timing ModbusOcu::timing()
{
    return {communicationTimeoutMs, offlineRetryMs,           restartWaitMs,
            measurementPeriodMs,    firmwareTransferBudgetMs, turnPeriodMs};
}

ModbusOcu::ModbusOcu(unsigned address)
    : ModbusOcu(address, globalIso15118(address))
{}

ModbusOcu::ModbusOcu(unsigned address, bool iso15118)
    : EnergyMeter("ocu." + std::to_string(address))
    , m_port(portOfAddress(address))
    , m_address(quint8(address))
    , m_iso15118(iso15118)
    , m_chargeControllerStatus(encodeChargeControllerStatus(6, 0, 0))
    , m_cycleCountChanged{{int(ContactorCycleKind::Soft), false},
                          {int(ContactorCycleKind::Hard), false}}
    , m_cycleCounts{{int(ContactorCycleKind::Soft), 0}, {int(ContactorCycleKind::Hard), 0}}
{
    registerMetaTypes();
    // NaN marks a phase that has not been read yet; 0 would pass for a real reading of no current
    // or no voltage.
    for (std::atomic<float>& value : m_currents)
        value = float(NaN);
    for (std::atomic<float>& value : m_voltages)
        value = float(NaN);
    qCInfo(lc()) << "ModbusOcu"
                 << "init communication for OCU at modbus address" << address;
    // A factory may be set and still return null, so the link is tested again before it is
    // connected.
    if (cpModeLinkFactory())
        m_cpModeLink.reset(cpModeLinkFactory()());
    if (m_iso15118 && m_cpModeLink)
        connect(m_cpModeLink.get(), &OcuCpModeLink::cpStateModeUpdated, this,
                &ModbusOcu::_updateMode);
}

ModbusOcu::~ModbusOcu() = default;

// Null when the manager returns null for the port, or a unit that is not a ModbusOcu.
ModbusOcu* ModbusOcu::getOcuForPort(int port)
{
    return dynamic_cast<ModbusOcu*>(ModbusManager::instance()->getOcu(ModbusPath::ocu(port)));
}

void ModbusOcu::installModbusFactory()
{
    ModbusManager::setOcuFactory(
        [](const ModbusPath& path) -> ModbusUnit* { return new ModbusOcu(path.address); });
}

void ModbusOcu::setCpModeLinkFactory(std::function<OcuCpModeLink*()> factory)
{
    cpModeLinkFactory() = std::move(factory);
}

ConfigurationSettings ModbusOcu::portConfiguration(const ConfigurationManager& configuration,
                                                   int port)
{
    // There are settings for two outlets only: port 1 reads the first set, any other port the
    // second.
    const bool first = port == 1;
    ConfigurationSettings settings;
    settings.phases =
        configuration.valueInt(first ? Setting::Outlet1Phases : Setting::Outlet2Phases);
    settings.energyMeterType =
        int(configuration.value(first ? Setting::Outlet1EnergyMeter : Setting::Outlet2EnergyMeter)
                .toEnergyMeterType());
    settings.contactorCheck = configuration.valueBool(first ? Setting::Outlet1ContactorCheck
                                                            : Setting::Outlet2ContactorCheck);
    settings.fuseCheck =
        configuration.valueBool(first ? Setting::Outlet1FuseCheck : Setting::Outlet2FuseCheck);
    settings.plugLockEngine = int(
        configuration.value(first ? Setting::Outlet1PlugLockEngine : Setting::Outlet2PlugLockEngine)
            .toLockEngineType());
    settings.allowChargingOnLockError =
        configuration.valueBool(first ? Setting::Outlet1AllowChargingOnLockError
                                      : Setting::Outlet2AllowChargingOnLockError);
    settings.connectorType =
        int(configuration.value(first ? Setting::Outlet1Connector : Setting::Outlet2Connector)
                .toConnectorType());
    settings.fuseAmperes =
        configuration.valueInt(first ? Setting::Outlet1Fuse : Setting::Outlet2Fuse);
    return settings;
}

bool ModbusOcu::portUsesIso15118(const ConfigurationManager& configuration, int port)
{
    return configuration.chargeModePriority(port) == u"iso15118";
}

QString ModbusOcu::registerName(int address)
{
    return OcuRegisterMap::registerName(address);
}

// The enums have to be known to Qt's type system before they can travel in queued signals from the
// reader thread. Every unit's constructor calls this, so call_once keeps the registration to one
// run.
void ModbusOcu::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<CpState>("CpState");
        qRegisterMetaType<OcuState>("OcuState");
        qRegisterMetaType<Phase>("Phase");
        qRegisterMetaType<OcuErrorCode>("OcuErrorCode");
    });
}

// Commands (main thread)

void ModbusOcu::configure()
{
    const SystemManager* system = SystemManager::global();
    if (!system) {
        // Defaults: no fuse rating of its own, and nothing is offered until a current is set.
        qCWarning(lc()) << "configure"
                        << "no settings to configure the OCU from, using defaults";
        configure(ConfigurationSettings{});
        return;
    }
    configure(portConfiguration(*system->configurationManager(), m_port));
}

// Makes the settings known and queues all that the unit must be told, configuration first, so that
// the charge control word behind it meets a configured unit. Starting the communication timer here
// means that a unit which never answers still runs into the time-out.
void ModbusOcu::configure(const ConfigurationSettings& settings)
{
    std::lock_guard lock(m_mutex);
    m_configuration = encodeConfiguration(settings);
    m_configured = true;
    // The fuse rating bounds the offered current.
    m_chargeControl = _offeredChargeControl(m_chargeControl);
    // An older configuration write further back is dropped. Nothing is lost, since the word is
    // fetched only when the write goes out.
    _removeCommands({OcuCommand::WriteConfiguration});
    m_commandQueue.push_front(OcuCommand::WriteConfiguration);
    if (m_iso15118) {
        if (m_cpModeLink)
            m_cpStateMode = m_cpModeLink->cpStateMode(quint8(m_port));
        _queueCommand(OcuCommand::WriteCpStateMode);
    }
    _queueChargeControlWrite();
    _queueCommand(OcuCommand::ReadContactorCycleCounts);
    m_communicationTimer.start();
}

// True means that the request was accepted, not that the unit has it. The request is stored
// unlimited, so a later configure() can raise the offer: 32 A asked with a 16 A fuse offers 16 A,
// and 25 A once the fuse setting becomes 25 A.
bool ModbusOcu::setChargeCurrent(float amperes)
{
    std::lock_guard lock(m_mutex);
    m_assignedCurrent = amperes;
    m_chargeControl = _offeredChargeControl(m_chargeControl);
    _queueChargeControlWrite();
    return true;
}

// Computes the word to offer from the stored request and the settings. The caller holds m_mutex.
quint16 ModbusOcu::_offeredChargeControl(quint16 word) const
{
    // Nothing before the settings are known; without a fuse setting the controller holds the
    // current to the rating it assumes.
    if (!m_configured)
        return withChargeCurrent(word, 0.0);
    const double fuse = configurationFuse(m_configuration) > 0 ? configurationFuse(m_configuration)
                                                               : MaxOfferedCurrent;
    // NaN and negative requests offer nothing; quarterAmperes() saturates the rest.
    const double assigned = m_assignedCurrent > 0.0f ? double(m_assignedCurrent) : 0.0;
    // The smallest limit wins: 20 A assigned with a 16 A fuse gives 16 A, and 80 A assigned
    // without a fuse setting gives 63.75 A.
    return withChargeCurrent(word, std::min({assigned, fuse, MaxOfferedCurrent}));
}

bool ModbusOcu::setPhaseOutput(int phaseOutput)
{
    // Other product families refuse the request, and neither the word nor the queue changes.
    if (m_family != OcuProductFamily::PhaseSwitching)
        return false;
    std::lock_guard lock(m_mutex);
    m_chargeControl = withPhaseOutput(m_chargeControl, phaseOutput);
    _queueChargeControlWrite();
    return true;
}

// The latest request wins: a waiting lock or unlock is dropped and the new one goes to the front.
// Raising m_lockRequests tells the reader thread, which may already have taken an unlock from the
// queue, that its command is outdated and must not be queued again.
void ModbusOcu::lock()
{
    std::lock_guard lock(m_mutex);
    _removeCommands({OcuCommand::Lock, OcuCommand::Unlock});
    m_commandQueue.push_front(OcuCommand::Lock);
    ++m_lockRequests;
}

void ModbusOcu::unlock()
{
    std::lock_guard lock(m_mutex);
    _removeCommands({OcuCommand::Lock, OcuCommand::Unlock});
    m_commandQueue.push_front(OcuCommand::Unlock);
    ++m_lockRequests;
}

void ModbusOcu::setCurrentFeedMeter(EnergyMeter* meter)
{
    std::lock_guard lock(m_mutex);
    m_feedMeter = meter;
}

// Slot for the link's signal, which reports the changes of all ports; those of other ports are
// ignored.
void ModbusOcu::_updateMode(int port)
{
    if (port != m_port)
        return;
    std::lock_guard lock(m_mutex);
    // The reader thread writes this copy; the link itself is the main thread's.
    m_cpStateMode = m_cpModeLink ? m_cpModeLink->cpStateMode(quint8(port))
                                 : CommonTypes::CpStateMode::MODE_NORMAL;
    _queueCommand(OcuCommand::WriteCpStateMode);
    // Queued behind the mode, so that the current charge control word is sent once more after the
    // unit has learned the new mode.
    _queueChargeControlWrite();
}

// Accessors

CpState ModbusOcu::cpState() const
{
    return CpState(OcuRegisterMap::cpState(m_chargeControllerStatus));
}

quint16 ModbusOcu::cableRating() const
{
    return cableRatingAmperes(cableCode(m_chargeControllerStatus));
}

bool ModbusOcu::fuseFeedback() const
{
    return m_chargeControllerStatus & FuseFeedback;
}

bool ModbusOcu::lockFeedback() const
{
    return m_chargeControllerStatus & LockFeedback;
}

bool ModbusOcu::contactorOutput() const
{
    return m_chargeControllerStatus & ContactorOutput;
}

bool ModbusOcu::contactorFeedback(Phase phase) const
{
    return OcuRegisterMap::contactorFeedback(m_chargeControllerStatus, int(phase));
}

bool ModbusOcu::anyContactorClosed() const
{
    // Tests the feedback bits of all phases, not the ContactorOutput bit. The unlock command
    // relies on this to wait until no phase reports a closed contactor.
    return m_chargeControllerStatus & ContactorFeedbackMask;
}

bool ModbusOcu::modeEPending() const
{
    std::lock_guard lock(m_mutex);
    return m_modeEPending;
}

bool ModbusOcu::rcdSelfTestPending() const
{
    std::lock_guard lock(m_mutex);
    return m_rcdSelfTestPending;
}

quint8 ModbusOcu::rcdSelfTestResult() const
{
    std::lock_guard lock(m_mutex);
    return quint8(m_rcdSelfTestResult);
}

quint16 ModbusOcu::contactorCycleCount(int type) const
{
    std::lock_guard lock(m_mutex);
    return m_cycleCounts.value(type, 0);
}

QString ModbusOcu::serialNumber() const
{
    std::lock_guard lock(m_mutex);
    return m_serialNumber;
}

OcuFirmwareVersion ModbusOcu::runningVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_runningVersion;
}

float ModbusOcu::chargeCurrent() const
{
    return float(OcuRegisterMap::chargeCurrent(chargeControlWord()));
}

int ModbusOcu::phaseOutput() const
{
    return OcuRegisterMap::phaseOutput(chargeControlWord());
}

// Hands the kept charge out once: the exchange empties the member under the lock, and a second
// call gets nullopt unless a new value was stored in between.
std::optional<float> ModbusOcu::takeKeptCharge()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_keptCharge, std::nullopt);
}

quint16 ModbusOcu::chargeControlWord() const
{
    std::lock_guard lock(m_mutex);
    return m_chargeControl;
}

quint16 ModbusOcu::configurationWord() const
{
    return _configuration();
}

quint16 ModbusOcu::_configuration() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

// Returns a copy taken under the lock, since the reader thread may pop commands at any moment.
QList<OcuCommand> ModbusOcu::queuedCommands() const
{
    std::lock_guard lock(m_mutex);
    return QList<OcuCommand>(m_commandQueue.begin(), m_commandQueue.end());
}

// The meter inside the unit

QString ModbusOcu::info() const
{
    const QString serial = serialNumber();
    return QStringLiteral("OCU:") + (serial.isEmpty() ? QStringLiteral("N/A") : serial);
}

EnergyMeterType ModbusOcu::meterType() const
{
    return EnergyMeterType::ControlUnitMeter;
}

int ModbusOcu::phaseSequence() const
{
    return 0;
}

QString ModbusOcu::id() const
{
    return QStringLiteral("ID:N/A");
}

QString ModbusOcu::serial() const
{
    return QStringLiteral("SERIAL:N/A");
}

// Makes the present counter reading the session's zero. While the counter is still negative,
// meaning not yet read, the start is negative too and sessionEnergy() falls back to
// m_sessionEnergy, which is 0 from here.
void ModbusOcu::resetSessionEnergy()
{
    m_sessionEnergy = 0.0;
    m_sessionStartCounter = m_energyCounter.load();
}

double ModbusOcu::current(int phase) const
{
    // Phases count from 1 to 3 while the array counts from 0; any other phase gives NaN instead of
    // reading outside the array.
    return phase >= 1 && phase <= 3 ? double(m_currents[phase - 1]) : NaN;
}

double ModbusOcu::voltage(int phase) const
{
    return phase >= 1 && phase <= 3 ? double(m_voltages[phase - 1]) : NaN;
}

double ModbusOcu::totalEnergy() const
{
    // Loaded once, so that the test for a missing reading and the division see the same value even
    // if the reader thread stores a new one in between.
    const qint64 counter = m_energyCounter;
    return counter < 0 ? NaN : counter / EnergyCounterPerKWh;
}

double ModbusOcu::totalEnergyExported() const
{
    return NaN;
}

double ModbusOcu::power() const
{
    return NaN;
}

double ModbusOcu::errorRate() const
{
    return NaN;
}

double ModbusOcu::frequency() const
{
    return NaN;
}

double ModbusOcu::powerFactor(int phase) const
{
    return NaN;
}

double ModbusOcu::sessionEnergy() const
{
    // The counters are held in 64 bits so that a negative value can mean "not read". The
    // difference is taken in 32 bits: a start of 4294967290 and a counter of 10 give 16 counts,
    // not a negative number.
    const qint64 counter = m_energyCounter;
    const qint64 start = m_sessionStartCounter;
    if (counter < 0 || start < 0)
        return m_sessionEnergy;
    // The 32-bit counter may have wrapped since the start.
    return quint32(quint32(counter) - quint32(start)) / EnergyCounterPerKWh;
}

double ModbusOcu::sessionEnergyExported() const
{
    return NaN;
}

double ModbusOcu::temperature() const
{
    std::lock_guard lock(m_mutex);
    // Until a full set of temperature registers has been stored the answer is 0.0, not NaN.
    return m_temperatures.size() < TemperatureRegisters ? 0.0 : double(m_temperatures.at(3));
}

// A unit that has stopped answering shows in its OcuState, not here.
bool ModbusOcu::isStale() const
{
    return false;
}

bool ModbusOcu::isFaulty() const
{
    return false;
}

int ModbusOcu::unitType() const
{
    return ModbusUnit::ControlUnit;
}

void ModbusOcu::setDisabled(bool disabled)
{
    // A control unit is always polled: without it the outlet has no supervision.
}

bool ModbusOcu::isDisabled() const
{
    return false;
}

qint64 ModbusOcu::msecsUntilDue() const
{
    // Waiting turns would otherwise spin the line's thread.
    switch (m_state) {
    // The first attempt on an offline unit is due at once, later ones offlineRetryMs after the
    // previous attempt. These waits mirror the early returns in useContext(); if one is changed
    // alone, turns come that do nothing, or come late.
    case OcuState::Offline:
        if (!m_offlineRetryTimer.isValid())
            return 0;
        return std::max<qint64>(0, offlineRetryMs - m_offlineRetryTimer.elapsed());
    case OcuState::Restarting:
        return std::max<qint64>(0, restartWaitMs - m_restartTimer.elapsed());
    default:
        if (!m_turnTimer.isValid())
            return 0;
        // With a turn period of 100 ms and 30 ms gone, 70 ms remain; an overdue turn gives 0, not
        // a negative wait.
        return std::max<qint64>(0, turnPeriodMs - m_turnTimer.elapsed());
    }
}

// Withdraws the offer for good: the request is cleared as well as the word, because a later
// configure() would otherwise compute the old offer again. The write goes to the front of the
// queue, ahead of whatever is waiting. Once it has been called, poll readyToStop().
void ModbusOcu::prepareStop()
{
    std::lock_guard lock(m_mutex);
    // Left to itself the unit would go on offering current until it misses its master.
    m_assignedCurrent = 0.0f;
    m_chargeControl = withChargeCurrent(m_chargeControl, 0.0);
    _removeCommands({OcuCommand::WriteChargeControl});
    m_commandQueue.push_front(OcuCommand::WriteChargeControl);
    // Cleared before m_stopping is set, so that only a zero offer confirmed after this point can
    // count.
    m_stopConfirmed = false;
    m_stopping = true;
    qCInfo(lc()) << "prepareStop"
                 << "offering no current before the daemon stops";
}

bool ModbusOcu::readyToStop() const
{
    // A unit that is not running its application takes no charge control word, so the stop does
    // not wait for it.
    return m_stopConfirmed || m_state != OcuState::Application;
}

// The polling turn (reader thread)

void ModbusOcu::useContext(modbus_t* context)
{
    ++m_pollingTurns;
    m_turnTimer.start();
    // The helpers below use this context for the rest of the turn. The line is shared, so the
    // slave address is set anew each turn, and the flush discards bytes left over from an earlier
    // exchange that could be taken for this unit's answer.
    m_context = context;
    modbus_set_slave(context, m_address);
    modbus_flush(context);

    const OcuState state = m_state;
    // A transfer takes the whole turn: no status is polled and no queued command goes out until
    // the records are through.
    if ((m_firmwareUpdateState == FirmwareUpdateState::Start ||
         m_firmwareUpdateState == FirmwareUpdateState::Transferring) &&
        (state == OcuState::Updating || state == OcuState::Bootloader)) {
        updateFirmware();
        return;
    }

    if (state == OcuState::Offline) {
        // Attempts on an offline unit are spaced out so that its unanswered requests do not take
        // line time from other units. The timer restarts before the attempt, so a failed one also
        // waits the full period.
        if (m_offlineRetryTimer.isValid() && m_offlineRetryTimer.elapsed() < offlineRetryMs)
            return;
        m_offlineRetryTimer.start();
    } else {
        // A single failed exchange does not take the unit offline; only silence longer than
        // communicationTimeoutMs does. A restarting unit is tested as well, before its waiting
        // time.
        if (_communicationTimedOut()) {
            _setOffline();
            return;
        }
        if (state == OcuState::Restarting && m_restartTimer.elapsed() < restartWaitMs)
            return;
    }

    // The product id is read only while it is open what the unit runs, for instance after a
    // restart or an offline period. In the application or boot loader state the exception status
    // below tells of a change.
    if (m_state != OcuState::Application && m_state != OcuState::Bootloader && !_readProductId())
        return;

    if (!m_detected) {
        qCInfo(lc()) << "useContext"
                     << "OCU Device Detected";
        m_detected = true;
    }

    if (!_readExceptionStatus())
        return;

    // Cleared before the handler runs, so that a state change made inside the handler would be
    // announced in the next turn instead of being lost.
    if (m_stateChanged) {
        m_stateChanged = false;
        emit stateChanged(m_port, m_state);
        _handleApplicationStateChange();
    }

    bool endTurn = false;
    _firmwareBookkeeping(&endTurn);
    if (endTurn)
        return;

    switch (m_state) {
    case OcuState::Bootloader:
        _handleBootloader();
        return;
    case OcuState::Application:
        break;
    default:
        return;
    }

    // One command per turn keeps the turn short. The command may have sent the unit into a
    // restart, hence the second look at the state.
    _handleCommandQueue();
    if (m_state != OcuState::Application)
        return;

    // A unit configured without its own meter gets the meter currents each turn. This comes before
    // the check of the measurement period, whose early return would otherwise hold them back.
    const bool ownMeter = _configuration() & OwnEnergyMeter;
    if (!ownMeter)
        _writeMeterCurrents();

    if (m_measurementTimer.isValid() && m_measurementTimer.elapsed() <= measurementPeriodMs)
        return;
    if (ownMeter && m_family == OcuProductFamily::Metering)
        _readMeasurements();
    _readTemperatures();
    m_measurementTimer.start();
}

bool ModbusOcu::_communicationTimedOut() const
{
    std::lock_guard lock(m_mutex);
    // A timer that was never started cannot time out, so a unit that has neither been configured
    // nor answered is not declared offline.
    return m_communicationTimer.isValid() &&
           m_communicationTimer.elapsed() > communicationTimeoutMs;
}

void ModbusOcu::_restartCommunicationTimer()
{
    std::lock_guard lock(m_mutex);
    m_communicationTimer.start();
}

// Only notes the change. The flag makes useContext() announce the state and run
// _handleApplicationStateChange() after the next successful status read, so a unit that returns
// from offline is identified and configured afresh.
void ModbusOcu::_setState(OcuState state)
{
    if (state == m_state)
        return;
    m_state = state;
    m_stateChanged = true;
}

void ModbusOcu::_setOffline()
{
    if (m_state == OcuState::Offline)
        return;
    qCWarning(lc()) << "_setOffline"
                    << "setting OCU state to offline";
    _setState(OcuState::Offline);
    // Whatever the unit held may be gone when it answers again.
    m_confirmedChargeControl.reset();
    // Sent from here because the turn ends right after, before the general announcement in
    // useContext() is reached.
    emit stateChanged(m_port, OcuState::Offline);
}

bool ModbusOcu::_readProductId()
{
    quint16 value = 0;
    if (!_readRegisters(address(OcuRegister::ProductId), 1, &value))
        return false;
    const ProductIdentity identity = decodeProductId(value);
    // The family selects the firmware file and decides whether phase switching and the measurement
    // reading are available.
    m_family = identity.family;
    if (!identity.known)
        _setState(OcuState::Unknown);
    else
        _setState(identity.bootloader ? OcuState::Bootloader : OcuState::Application);
    return true;
}

bool ModbusOcu::_readExceptionStatus()
{
    constexpr quint8 RegisterEvents =
        ChargeErrorStatusChanged | ChargeControllerStatusChanged | SystemStatusChanged;
    const QByteArray request = OcuFrames::exceptionStatusRequest(m_address);
    std::optional<quint8> status;
    int error = 0;
    // After a failed attempt all events are presumed to have happened, because the lost answer may
    // have carried them. The registers are then read even if the next status shows no change bits.
    for (int attempt = 0; attempt < Attempts && !status; ++attempt) {
        waitInterFrameDelay();
        status = OcuFrames::exceptionStatusFromAnswer(m_address, _rawExchange(request, &error));
        if (!status)
            m_unreadEvents |= RegisterEvents | UnitWasReset;
    }
    if (!status) {
        qCWarning(lc()) << "_readExceptionStatus"
                        << "Could not read exception status - modbus error: "
                        << modbus_strerror(error);
        return false;
    }
    // An answer to this poll is the regular sign of life: on an otherwise idle turn it keeps the
    // unit from going offline.
    _restartCommunicationTimer();

    _setState(*status & BootloaderRunning ? OcuState::Bootloader : OcuState::Application);
    quint8 events = *status & (RegisterEvents | UnitWasReset);
    // Those registers are the application's.
    if (m_state == OcuState::Application)
        events |= std::exchange(m_unreadEvents, quint8(0));
    // Each handler that fails puts its bit back into m_unreadEvents, which repeats it in the next
    // turn. The reset comes first, so that a restarted unit has its configuration before its
    // status registers are read. The argument tells a reported reset from a merely presumed one.
    if ((events & UnitWasReset) && !_handleReset(*status & UnitWasReset))
        m_unreadEvents |= UnitWasReset;
    if ((events & ChargeErrorStatusChanged) && !_readChargeErrorStatus())
        m_unreadEvents |= ChargeErrorStatusChanged;
    if ((events & ChargeControllerStatusChanged) && !_readChargeControllerStatus())
        m_unreadEvents |= ChargeControllerStatusChanged;
    // While a self-test that was sent is still pending, the system status is read each turn,
    // whether or not the unit reports a change. Once it is no longer pending, the extra reads end.
    if (m_rcdSelfTestSent && !rcdSelfTestPending())
        m_rcdSelfTestSent = false;
    if ((events & SystemStatusChanged) || m_rcdSelfTestSent) {
        if (!_readSystemStatus())
            m_unreadEvents |= SystemStatusChanged;
    }
    return true;
}

// A reported reset is handled even if its reasons cannot be read. A presumed one needs proof: no
// reasons means that nothing happened and the event is done, while a failed read returns false, so
// that the caller asks again in the next turn.
bool ModbusOcu::_handleReset(bool reported)
{
    quint16 reasons = 0;
    const bool read = _readResetStatus(&reasons);
    if (!reported && (!read || reasons == 0))
        return read;
    // With no confirmed word left, _chargeControlMustArrive() treats the next write as one that
    // has to be repeated until it is confirmed.
    m_confirmedChargeControl.reset();
    if (read)
        _acknowledgeReset(reasons);
    // A restarted unit has forgotten what it was told.
    if (m_state == OcuState::Application) {
        // Configuration first, then the control-pilot mode, and the offered current last, so that
        // the unit does not act on a current before it knows its settings.
        _writeConfiguration();
        _updateCpStateMode();
        _writeChargeControl();
    }
    return true;
}

// Runs after a state change and identifies the unit. A boot loader only has its version logged; a
// running application has its version compared with that of the firmware file, which leads either
// to the normal set-up or to an installation.
void ModbusOcu::_handleApplicationStateChange()
{
    _readVendorId();
    _readSerialNumber();

    const OcuState state = m_state;
    if (state == OcuState::Bootloader) {
        quint16 raw = 0;
        if (_readRegisters(address(OcuRegister::SoftwareRevision), 1, &raw)) {
            qCInfo(lc()) << "_handleApplicationStateChange"
                         << "OCU bootloader is running version"
                         << qUtf8Printable(OcuFirmwareVersion::fromRegisters(raw).toString());
        }
        return;
    }
    if (state != OcuState::Application)
        return;

    quint16 raw = 0;
    quint16 additional = 0;
    QString sourceRevision;
    _readRegisters(address(OcuRegister::SoftwareRevision), 1, &raw);
    // Only software revisions above 0xff come with the further registers: 0x0102 leads to two more
    // reads, 0x00ff to none.
    if (raw > 0xff) {
        _readRegisters(address(OcuRegister::VersionAdd), 1, &additional);
        sourceRevision = _readGitSha();
    }
    const OcuFirmwareVersion running =
        OcuFirmwareVersion::fromRegisters(raw, additional, sourceRevision);
    {
        std::lock_guard lock(m_mutex);
        m_runningVersion = running;
    }

    const OcuFirmwareVersion file = _firmwareFileVersion();
    // Without a firmware file for the unit there is nothing to install: it keeps its version.
    if (file.isNull() || file == running) {
        qCInfo(lc()) << "_handleApplicationStateChange"
                     << "OCU application version is" << qUtf8Printable(running.toString())
                     << "no installation required!";
        // This also completes an installation: after the restart the new version equals the
        // file's, and the update state goes from Transferred to Idle.
        m_firmwareUpdateState = FirmwareUpdateState::Idle;
        _writeConfiguration();
        _readChargeControllerStatus();
        _readTemperatures();
        _readHardwareVersion();
        emit ocuRevisionUpdated(m_port, m_hardwareRevision);
        _updateCpStateMode();
        // Read until it is known once, then left alone, since the type is kept across later state
        // changes.
        if (m_rcdType == RcdType::Unknown)
            _readRCDType();
        return;
    }

    // The count is compared with "greater than": at 4 one more attempt may start and makes it 5,
    // at 5 none does.
    if (m_installationAttempts > MaxInstallationAttempts) {
        qCCritical(lc()) << "_handleApplicationStateChange"
                         << "Max attempts reached!";
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    }
    qCInfo(lc()) << "_handleApplicationStateChange"
                 << "OCU application version does not match!";
    qCInfo(lc()) << "_handleApplicationStateChange"
                 << "OCU ver" << qUtf8Printable(running.toString()) << "vs"
                 << qUtf8Printable(file.toString()) << ", installation required!";
    _initFirmwareUpgrade();
}

void ModbusOcu::_readVendorId()
{
    quint16 value = 0;
    if (!_readRegisters(address(OcuRegister::VendorId), 1, &value)) {
        qCCritical(lc()) << "_readVendorId"
                         << "could not read vendor id";
        return;
    }
    m_vendorId = value;
    qCInfo(lc()) << "_readVendorId"
                 << "read vendor id for OCU:" << value;
}

void ModbusOcu::_readSerialNumber()
{
    quint16 words[SerialNumberRegisters] = {};
    if (!_readRegisters(address(OcuRegister::SerialNumberPart1), SerialNumberRegisters, words)) {
        qCCritical(lc()) << "_readSerialNumber"
                         << "could not read serial number";
        return;
    }
    const QString text = decodeText(words, SerialNumberRegisters);
    // Text of the wrong length is rejected as a whole, and a serial number read earlier stays in
    // place.
    if (text.size() != SerialNumberLength) {
        qCCritical(lc()) << "_readSerialNumber"
                         << "got wrong serial number length from OCU:" << qUtf8Printable(text);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_serialNumber = text;
    }
    qCInfo(lc()) << "_readSerialNumber"
                 << "read serial number:" << qUtf8Printable(text);
}

// Returns an empty string on failure, and the version is then built without a source revision.
QString ModbusOcu::_readGitSha()
{
    quint16 words[SourceRevisionRegisters] = {};
    if (!_readRegisters(address(OcuRegister::VersionShortSha1), SourceRevisionRegisters, words)) {
        qCCritical(lc()) << "_readGitSha"
                         << "could not read git sha for OCU";
        return {};
    }
    const QString text = decodeText(words, SourceRevisionRegisters);
    if (text.size() != SourceRevisionLength) {
        qCCritical(lc()) << "_readGitSha"
                         << "got wrong git sha length from OCU:" << qUtf8Printable(text);
        return {};
    }
    return text;
}

void ModbusOcu::_readHardwareVersion()
{
    quint16 value = 0;
    if (!_readRegisters(address(OcuRegister::HardwareRevision), 1, &value)) {
        // 0 stands for an unknown revision, and it is also what ocuRevisionUpdated carries after a
        // failed read.
        m_hardwareRevision = 0;
        qCCritical(lc()) << "_readHardwareVersion"
                         << "could not read hardware revision, using 'Unknown'";
        return;
    }
    const quint8 revision = OcuRegisterMap::hardwareRevision(value);
    m_hardwareRevision = revision;
    if (revision == 0) {
        qCWarning(lc()) << "_readHardwareVersion"
                        << "unknown hardware revision:" << value;
        return;
    }
    qCInfo(lc()) << "_readHardwareVersion"
                 << "hardware revision is" << qUtf8Printable(hardwareRevisionLetter(revision))
                 << ":" << value;
}

void ModbusOcu::_readRCDType()
{
    quint16 value = 0;
    if (!_readRegisters(address(OcuRegister::RCDType), 1, &value)) {
        qCWarning(lc()) << "_readRCDType"
                        << "failed to read detected RCD type";
        return;
    }
    // Only 0 and 1 are types. A value such as 2 becomes Unknown, which makes the next application
    // start read the register again.
    m_rcdType = value <= 1 ? RcdType(value) : RcdType::Unknown;
    qCInfo(lc()) << "_readRCDType"
                 << "OCU uses RCD Type:" << qUtf8Printable(rcdTypeText(value));
}

void ModbusOcu::_firmwareBookkeeping(bool* endTurn)
{
    switch (m_firmwareUpdateState) {
    case FirmwareUpdateState::Failed:
        qCCritical(lc()) << "useContext"
                         << "firmware installation has failed" << m_installationAttempts << "times";
        // The failure is signalled when the attempts are used up. The state then becomes Disabled,
        // so the signal is not repeated each turn. Before that, a failure is counted and goes
        // straight back to Start.
        if (m_installationAttempts > MaxInstallationAttempts) {
            emit firmwareUpdateFailed(m_port);
            m_firmwareUpdateState = FirmwareUpdateState::Disabled;
            qCWarning(lc()) << "useContext"
                            << "disabling firmware update attempts for OCU";
        } else {
            ++m_installationAttempts;
            m_firmwareUpdateState = FirmwareUpdateState::Start;
        }
        break;
    case FirmwareUpdateState::Start:
    case FirmwareUpdateState::Transferring:
        // The unit is ready to be erased. Ending the turn here keeps useContext() from calling
        // _handleBootloader() a second time.
        if (m_state == OcuState::Bootloader) {
            _handleBootloader();
            *endTurn = true;
            return;
        }
        {
            // The unit has to enter its boot loader to be programmed.
            std::lock_guard lock(m_mutex);
            // The reboot replaces everything that was waiting, so it is the next command to go
            // out. It is queued again in each turn until the unit has left its application.
            m_commandQueue.clear();
            _queueCommand(OcuCommand::RebootToBootloader);
        }
        break;
    case FirmwareUpdateState::Idle:
    case FirmwareUpdateState::Transferred:
    case FirmwareUpdateState::Disabled:
        break;
    }
}

OcuFirmwareVersion ModbusOcu::_firmwareFileVersion() const
{
    return OcuFirmware::firmwareFileVersionFor(m_family);
}

void ModbusOcu::_initFirmwareUpgrade()
{
    if (m_installationAttempts > MaxInstallationAttempts)
        return;
    const QString path = OcuFirmware::firmwarePath(m_family);
    // The file is checked before the unit is told to leave its application: with an unusable file
    // it keeps running what it has, and the attempt counts as failed.
    if (!OcuFirmware::firmwareFileValid(path)) {
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    }
    const OcuFirmwareVersion version = OcuFirmware::firmwareFileVersion(path);
    if (version.isNull()) {
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    }
    qCInfo(lc()) << "_initFirmwareUpgrade"
                 << "about to install firmware version" << qUtf8Printable(version.toString())
                 << "on OCU";
    if (m_state != OcuState::Bootloader) {
        std::lock_guard lock(m_mutex);
        m_commandQueue.clear();
        _queueCommand(OcuCommand::RebootToBootloader);
    }
    // Counted only on entering Start; a repeated call while the update is already in that state
    // adds no attempt.
    if (m_firmwareUpdateState != FirmwareUpdateState::Start) {
        ++m_installationAttempts;
        m_firmwareUpdateState = FirmwareUpdateState::Start;
    }
}

void ModbusOcu::_handleBootloader()
{
    quint16 status = 0;
    // An unreadable status counts as a valid application. A failed read alone thus leads at most
    // to a start command, not to an erase.
    if (!_readRegisters(address(OcuRegister::SystemStatus), 1, &status))
        status = 0;
    const bool applicationInvalid = status & ApplicationInvalid;
    const FirmwareUpdateState update = m_firmwareUpdateState;
    const bool installing =
        update == FirmwareUpdateState::Start || update == FirmwareUpdateState::Transferring;

    // Nothing to install and a valid application: the unit is in its boot loader for no reason and
    // is told to start. This also repeats a start command that failed after an installation.
    if (!installing && !applicationInvalid) {
        qCWarning(lc()) << "_handleBootloader"
                        << "OCU in bootloader, sending start application command";
        _sendGeneralCommand(3);
        return;
    }
    // The application is invalid but the attempts are used up: the unit is left in its boot loader
    // without another erase.
    if (!installing && update == FirmwareUpdateState::Disabled)
        return;
    if (applicationInvalid) {
        if (m_installationAttempts > MaxInstallationAttempts) {
            m_firmwareUpdateState = FirmwareUpdateState::Failed;
            return;
        }
        qCInfo(lc()) << "_handleBootloader"
                     << "OCU in bootloader with application not ok to run, installing default "
                        "firmware";
    }
    _eraseApplication();
}

void ModbusOcu::_eraseApplication()
{
    // A unit is never erased without an image to install.
    if (!OcuFirmware::firmwareFileValid(OcuFirmware::firmwarePath(m_family))) {
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    }
    // Programming mode has to be enabled before the erase. A failure of either step sets Failed,
    // which _firmwareBookkeeping() counts and turns into a new Start while attempts remain.
    if (!_sendGeneralCommand(2)) {
        qCCritical(lc()) << "_handleBootloader"
                         << "could not enable flash programming mode";
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    }
    if (!_sendGeneralCommand(4)) {
        qCCritical(lc()) << "_handleBootloader"
                         << "could not erase flash";
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    }
    qCInfo(lc()) << "_handleBootloader"
                 << "Erased OCU flash";
    // An erase that begins without an update under way, because the application was found invalid,
    // is an attempt of its own. Coming from Start it has been counted already.
    if (m_firmwareUpdateState != FirmwareUpdateState::Start) {
        ++m_installationAttempts;
        m_firmwareUpdateState = FirmwareUpdateState::Start;
    }
}

void ModbusOcu::updateFirmware()
{
    if (m_firmwareUpdateState == FirmwareUpdateState::Start) {
        qCInfo(lc()) << "updateFirmware"
                     << "Initiating firmware update";
        const QString path = OcuFirmware::firmwarePath(m_family);
        // The whole file is parsed before the first record is sent, so a broken file fails without
        // starting a transfer. The records stay in the member, which lets a transfer span several
        // turns.
        if (!OcuFirmware::parseHexFile(path, m_firmwareRecords)) {
            m_firmwareUpdateState = FirmwareUpdateState::Failed;
            qCCritical(lc()) << "updateFirmware"
                             << "Failed to parse update file" << path << ". Aborting update...";
            return;
        }
        _setState(OcuState::Updating);
        // Sent directly, because useContext() returns after updateFirmware() and does not reach
        // its own announcement.
        emit stateChanged(m_port, OcuState::Updating);
        m_firmwareUpdateState = FirmwareUpdateState::Transferring;
    }

    if (m_firmwareUpdateState != FirmwareUpdateState::Transferring)
        return;
    switch (
        OcuFirmware::_transferFirmware(m_context, m_firmwareRecords, firmwareTransferBudgetMs)) {
    case OcuFirmware::TransferFailed:
        m_firmwareUpdateState = FirmwareUpdateState::Failed;
        return;
    case OcuFirmware::TransferPending:
        // The other unit gets the line; the next turn goes on from here.
        return;
    default:
        break;
    }

    // Set before the start command: if that command fails, the update no longer counts as
    // installing, and _handleBootloader() repeats the start instead of erasing the new image.
    m_firmwareUpdateState = FirmwareUpdateState::Transferred;
    qCInfo(lc()) << "updateFirmware"
                 << "Firmware upgrade successful";
    _setState(OcuState::Updated);
    emit stateChanged(m_port, OcuState::Updated);
    if (!_sendGeneralCommand(3)) {
        // The unit stays in its boot loader, where the start is tried again.
        qCCritical(lc()) << "updateFirmware"
                         << "Could not start OCU application after firmware upgrade!";
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_commandQueue.clear();
    }
    // In this state the unit is left alone for restartWaitMs; then its product id shows what it is
    // running.
    _setState(OcuState::Restarting);
    m_confirmedChargeControl.reset();
    m_restartTimer.start();
}

// Command queue

void ModbusOcu::_queueCommand(OcuCommand command)
{
    // The caller holds m_mutex, as for the two methods below. A command that is already waiting
    // keeps its place in the queue.
    if (std::find(m_commandQueue.begin(), m_commandQueue.end(), command) == m_commandQueue.end())
        m_commandQueue.push_back(command);
}

// Looks only at the last entry: if a configuration write has been queued behind an older charge
// control write, a second one is added, so that the word also goes out after the configuration.
void ModbusOcu::_queueChargeControlWrite()
{
    // Repeated requests collapse: the word is taken when the write goes out.
    if (m_commandQueue.empty() || m_commandQueue.back() != OcuCommand::WriteChargeControl)
        m_commandQueue.push_back(OcuCommand::WriteChargeControl);
}

void ModbusOcu::_removeCommands(std::initializer_list<OcuCommand> commands)
{
    std::erase_if(m_commandQueue, [&commands](OcuCommand queued) {
        return std::find(commands.begin(), commands.end(), queued) != commands.end();
    });
}

void ModbusOcu::_handleCommandQueue()
{
    OcuCommand command;
    // The command and the lock count are taken in one step, then the mutex is released, so the
    // main thread is not held up while the line is in use. An unlock compares the count later to
    // see whether it is still wanted.
    quint64 lockRequests = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_commandQueue.empty())
            return;
        command = m_commandQueue.front();
        m_commandQueue.pop_front();
        lockRequests = m_lockRequests;
    }

    switch (command) {
    case OcuCommand::WriteChargeControl:
        _writeChargeControl();
        break;
    case OcuCommand::WriteConfiguration:
        _writeConfiguration();
        break;
    // Other commands are dropped, as the application they were meant for is about to stop. The
    // inner braces release the mutex before the command is sent, because a successful register
    // write takes it again to restart the communication timer.
    case OcuCommand::RebootToBootloader: {
        std::lock_guard lock(m_mutex);
        m_commandQueue.clear();
    }
        // If sending fails during an installation, the update state is still Start, and
        // _firmwareBookkeeping() queues the reboot again in the next turn.
        if (_sendGeneralCommand(1)) {
            qCInfo(lc()) << "_handleCommandQueue"
                         << "sent reboot to bootloader command to OCU";
            _setState(OcuState::Restarting);
            m_confirmedChargeControl.reset();
            m_restartTimer.start();
        } else {
            qCWarning(lc()) << "_handleCommandQueue"
                            << "failed to send reboot to bootloader command to OCU";
        }
        break;
    case OcuCommand::Reboot:
        if (_sendGeneralCommand(0)) {
            _setState(OcuState::Restarting);
            m_confirmedChargeControl.reset();
            m_restartTimer.start();
        } else {
            qCWarning(lc()) << "_handleCommandQueue"
                            << "failed to send reboot command to OCU";
        }
        break;
    case OcuCommand::Unlock:
        // Unlocking under load would break the current at the plug: while the contactor is
        // closed (a stop on its way, a charge kept through a restart) the unlock waits.
        if (anyContactorClosed()) {
            std::lock_guard lock(m_mutex);
            // An unlock taken at count 7 is dropped if lock() has raised the count to 8 meanwhile;
            // queuing it again would undo the newer request.
            if (m_lockRequests == lockRequests)
                _queueCommand(OcuCommand::Unlock);
            break;
        }
        if (!_writeRegister(address(OcuRegister::GeneralCommand),
                            quint16(OcuGeneralCommand::Unlock))) {
            qCWarning(lc()) << "_handleCommandQueue"
                            << "failed to send unlock command to OCU";
            // The user's cable must come free: tried again unless a lock or a new unlock came
            // in meanwhile. Behind the others, so that a failing unlock blocks no stop.
            std::lock_guard lock(m_mutex);
            if (m_lockRequests == lockRequests)
                _queueCommand(OcuCommand::Unlock);
        }
        break;
    case OcuCommand::Lock:
        if (!_writeRegister(address(OcuRegister::GeneralCommand),
                            quint16(OcuGeneralCommand::Lock))) {
            qCWarning(lc()) << "_handleCommandQueue"
                            << "failed to send lock command to OCU";
        }
        break;
    case OcuCommand::RunRcdSelfTest:
        _runRCDSelfTest();
        break;
    case OcuCommand::ReadContactorCycleCounts:
        _readContactorCycleCounts();
        break;
    case OcuCommand::WriteCpStateMode:
        _updateCpStateMode();
        break;
    }
}

// Sends the word as it stands now, not as it was when the write was queued, and has the unit
// confirm it by reading it back.
void ModbusOcu::_writeChargeControl()
{
    quint16 word = 0;
    {
        std::lock_guard lock(m_mutex);
        word = m_chargeControl;
    }
    // Decided before the write, against the last confirmed word, which a successful write
    // replaces.
    const bool mustArrive = _chargeControlMustArrive(word);
    bool confirmed = false;
    quint16 readBack = 0;
    if (_writeRegister(address(OcuRegister::ChargeControl), word) &&
        _readRegisters(address(OcuRegister::ChargeControl), 1, &readBack)) {
        confirmed = readBack == word;
        if (!confirmed)
            qCWarning(lc()) << "_writeChargeControl"
                            << "could not update charge control register!";
    }
    if (confirmed) {
        m_confirmedChargeControl = word;
        // A zero offer confirmed after prepareStop() is what lets readyToStop() turn true for a
        // unit running its application.
        if (m_stopping && (word & ChargeControlCurrentMask) == 0)
            m_stopConfirmed = true;
        return;
    }
    // An increase that got lost is not repeated here: the unit goes on with a lower current than
    // allowed, which does no harm.
    if (!mustArrive)
        return;
    // A lower current or a stop must reach the unit: tried again, with the word then current,
    // until the unit confirms it.
    std::lock_guard lock(m_mutex);
    _queueCommand(OcuCommand::WriteChargeControl);
}

// Compares the current bits only. With 16 A confirmed, 10 A must arrive and 20 A need not; an
// offer of 0, or any offer while nothing is confirmed, must arrive.
bool ModbusOcu::_chargeControlMustArrive(quint16 word) const
{
    const int offered = word & ChargeControlCurrentMask;
    if (offered == 0 || !m_confirmedChargeControl)
        return true;
    return offered < (*m_confirmedChargeControl & ChargeControlCurrentMask);
}

void ModbusOcu::_writeConfiguration()
{
    qCInfo(lc()) << "_writeConfiguration"
                 << "writing configuration";
    if (!_writeRegister(address(OcuRegister::Configuration), _configuration()))
        return;
    // The system status is read back only to log a unit that still misses its configuration; the
    // write is not repeated for it.
    quint16 status = 0;
    if (_readRegisters(address(OcuRegister::SystemStatus), 1, &status) &&
        (status & ConfigurationMissing)) {
        qCWarning(lc()) << "_writeConfiguration"
                        << "System status register still indicated missing configuration after "
                           "writing configuration!";
    }
}

// Register access

bool ModbusOcu::_readRegisters(int address, int count, quint16 values[])
{
    // Any success restarts the communication timer, so each register read also serves as a sign of
    // life. After a failure the contents of values are not to be used.
    int error = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (readRegisters(m_context, address, count, values) == count) {
            _restartCommunicationTimer();
            return true;
        }
        // Saved at once, since later library calls may overwrite errno before the message is
        // written.
        error = errno;
    }
    qCWarning(lc()) << "_readRegisters"
                    << "Could not read register" << qUtf8Printable(registerName(address))
                    << "- modbus error: " << modbus_strerror(error);
    return false;
}

bool ModbusOcu::_writeRegister(int address, quint16 value)
{
    int error = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (writeRegister(m_context, address, value) == 1) {
            _restartCommunicationTimer();
            return true;
        }
        error = errno;
    }
    qCWarning(lc()) << "_writeRegister"
                    << "Could not write register" << qUtf8Printable(registerName(address))
                    << "- modbus error: " << modbus_strerror(error);
    return false;
}

bool ModbusOcu::_sendGeneralCommand(int index)
{
    // The index selects the command; in this class 0 reboots, 1 reboots into the boot loader, 2
    // enables flash programming, 3 starts the application and 4 erases the flash.
    const quint16 value = generalCommandValue(index);
    if (m_state == OcuState::Application)
        return _writeRegister(address(OcuRegister::GeneralCommand), value);
    // The boot loader, and a unit on its way between the two, take the command only raw.
    return _writeSingleRegisterToBootloader(address(OcuRegister::GeneralCommand), value,
                                            m_state == OcuState::Bootloader);
}

bool ModbusOcu::_writeSingleRegisterToBootloader(int reg, quint16 value, bool strict)
{
    // Register and value are narrowed to one byte each for this frame, so only numbers up to 0xff
    // get through unchanged.
    const QByteArray request =
        OcuFrames::commandWriteRequest(m_address, quint8(reg), quint8(value));
    int error = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (OcuFrames::commandWriteAnswerOk(request, _rawExchange(request, &error), strict))
            return true;
    }
    qCCritical(lcFirmwareOcu) << "_writeSingleRegisterToBootloader"
                              << "could not write file record to OCU at address" << m_address
                              << "modbus error" << modbus_strerror(error);
    return false;
}

// Sends a prepared frame and returns the answer unparsed, or empty if nothing usable came. The
// error is filled in for every received answer, even a good one, so a caller may use it only after
// finding the answer wrong.
QByteArray ModbusOcu::_rawExchange(const QByteArray& request, int* error)
{
    if (modbus_send_raw_request(m_context, reinterpret_cast<const uint8_t*>(request.constData()),
                                int(request.size())) == -1) {
        *error = errno;
        return {};
    }
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(m_context, answer);
    markExchangeDone();
    // A length of 0 is no library error and leaves errno without meaning, so a fixed code is
    // reported for it.
    if (length <= 0) {
        *error = length < 0 ? errno : EMBBADSLAVE;
        return {};
    }
    // An exception answer names its error; another wrong answer has none of its own.
    constexpr int FunctionAt = 1;
    constexpr int ExceptionCodeAt = 2;
    // An exception answer repeats the function code with its top bit set: function 0x07 answered
    // as 0x87 with code 2 is reported as MODBUS_ENOBASE + 2, the library's "illegal data address".
    const bool exception = length > ExceptionCodeAt && (answer[FunctionAt] & 0x80);
    *error = exception ? MODBUS_ENOBASE + answer[ExceptionCodeAt] : EMBBADDATA;
    return QByteArray(reinterpret_cast<const char*>(answer), length);
}
