/*
 * Joins one outlet of the station to the outlet daemon and leaves most of the work to member
 * objects for current, authorization, session lifecycle, metering, availability, reservation and
 * cost. Signals from the daemon enter through handlers that drop other ports. A report moves the
 * charge state first and then fills in the energy of the session that is open after that.
 * setChargeState is the hub: it opens and closes sessions, asks for a new power schedule and
 * reports the status. Calls that only send a request to the daemon take effect when a later report
 * shows the new state.
 */
#include "embeddedoutlet.h"

#include "authorizationhandler.h"
#include "backend.h"
#include "chargecontrol.h"
#include "chargestate.h"
#include "configurationmanager.h"
#include "embeddedstation.h"
#include "energymetersession.h"
#include "ocpptypes.h"
#include "outletconnection.h"
#include "outletlimits.h"
#include "outletrecords.h"
#include "outletstatus.h"
#include "outlettemperaturederating.h"
#include "phaselist.h"
#include "stationservices.h"
#include "systemclock.h"
#include "timerinterval.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace {
using EvseManagerTypes::ChargeState;
using EvseManagerTypes::ConnectorType;

// An open outlet takes a waiting vehicle without a tag. The fallback for an invalid port has the
// same number as the normal mode, so such an outlet still asks for authorization.
constexpr int DefaultAuthMode = 1;
constexpr int OpenAuthMode = 0;
constexpr int NormalAuthMode = 1;

// kWh; NaN when missing or not a number.
double readKWh(const QVariantMap& values, const char* key)
{
    bool ok = false;
    const double value = values.value(QLatin1String(key)).toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

// Alarms that leave a running session to its own end.
bool keepsSessionRunning(Alarms::AlarmType alarm)
{
    using Alarms::AlarmType;
    switch (alarm) {
    case AlarmType::HighTemperature:
    case AlarmType::ConnectorLockFailure:
    case AlarmType::OcuRelayCountReached:
    case AlarmType::EvOvercurrent:
    case AlarmType::SessionEnergyReached:
    case AlarmType::KnClientLostConnection:
    case AlarmType::FwUpdateRebootAwaitingEvDisconnect:
    case AlarmType::FrequentPpChanges:
    case AlarmType::MaxEnergyOnInvalidIdReached:
    case AlarmType::EnergyMeterCommunication:
        return true;
    // An alarm type that isn't listed above ends a running session, so a new type that should
    // leave charging alone must be added to the list.
    default:
        return false;
    }
}

} // namespace

EmbeddedOutlet::EmbeddedOutlet(EmbeddedStation* station, int port)
    : EmbeddedOutlet(station, new OutletConnection(), port)
{}

// The outlet owns the connection it is given, also one handed in by the caller: the destructor
// deletes it. The station is the QObject parent and is kept as a plain QObject, so code that needs
// an EmbeddedStation casts it and handles a null result.
EmbeddedOutlet::EmbeddedOutlet(QObject* station, OutletConnection* connection, int port)
    : QObject(station)
    , Outlet(std::to_string(port))
    , m_station(station)
    , m_services(StationServices::instance())
    , m_settings(ConfigurationManager::instance())
    , m_port(port)
    , m_connection(connection)
    , m_energyMeter(port, connection)
{
    ConfigurationManager* config = m_settings.store();
    const bool runsIso = m_settings.runsIso(port);

    // An open outlet held back for the reservation takes the waiting vehicle now.
    connect(&m_reservation, &ReservationSlot::ended, this, [this] {
        if (getAuthMode() == OpenAuthMode && m_chargeState == ChargeState::Connected)
            m_authorization.authorize();
    });

    AuthorizationHandler& authorizationHandler = AuthorizationHandler::instance();

    // The alarms that are already active are fetched here and all stored before the handler runs
    // once, so the result of each raise isn't needed.
    const QList<Alarms::AlarmType> active = m_connection->GetActiveAlarms(uchar(m_port));
    for (Alarms::AlarmType alarm : active)
        m_alarmStatus.raise(alarm);
    if (m_alarmStatus.hasAlarms())
        _handleAlarmStatusChanged();

    connect(m_connection, &OutletConnection::ActiveAlarmsChanged, this,
            &EmbeddedOutlet::_handleActiveAlarmsChanged);
    connect(m_connection, &OutletConnection::OutletUpdate, this,
            &EmbeddedOutlet::_handleOutletUpdate);
    connect(m_connection, &OutletConnection::EvConnected, this,
            &EmbeddedOutlet::_handleEvConnected);
    connect(m_connection, &OutletConnection::EvDisConnected, this,
            &EmbeddedOutlet::_handleEvDisconnected);
    connect(m_connection, &OutletConnection::MeterError, this, &EmbeddedOutlet::_handleMeterError);
    connect(m_connection, &OutletConnection::MeterDetected, this,
            &EmbeddedOutlet::_handleMeterDetected);

    m_authorization.connectHandler(authorizationHandler);
    // One outlet's used tag reaches every outlet through the handler.
    connect(&m_authorization, &SessionAuthorization::tagConsumed, this,
            &EmbeddedOutlet::tagConsumed);
    connect(this, &EmbeddedOutlet::tagConsumed, &authorizationHandler,
            &AuthorizationHandler::tagConsumed);

    _readSettings();

    // After the settings: the derating starts from the fuse limit.
    m_temperatureDerating = new OutletTemperatureDerating(*this, m_settings, category(), this);
    connect(m_connection, &OutletConnection::OcuRevisionUpdated, m_temperatureDerating,
            &OutletTemperatureDerating::handleOcuRevision);
    connect(m_temperatureDerating, &OutletTemperatureDerating::gotOcuRevision, this,
            &EmbeddedOutlet::gotOcuRevision);
    connect(m_temperatureDerating, &OutletTemperatureDerating::temperatureUpdated, this,
            &EmbeddedOutlet::temperatureUpdated);

    // The settings can come without a store behind them. Then no change is ever signalled, and the
    // values read during construction stay in force.
    if (config) {
        connect(config->notifier(), &ConfigurationUpdateNotifier::settingUpdated, this,
                &EmbeddedOutlet::_onSettingUpdated);
    }
    // The stored user maximum takes the same path as a later change of the setting, since the
    // signal connected above tells only of updates.
    _onSettingUpdated(m_current.userMaxSetting().type(),
                      m_settings.value(m_current.userMaxSetting()));

    // The machine that chooses between the vehicle's ISO 15118 links, where the outlet has
    // them, and basic charging; it alone tells the outlet daemon of authorizations.
    ChargeControl::Setup charging;
    charging.port = port;
    charging.connection = m_connection;
    charging.runsIso = runsIso;
    charging.hasPlc = config && config->hasPlc(uint(port));
    charging.outlet = [this] {
        return static_cast<Outlet*>(this);
    };
    // The cast gives null for a station of another class, and the QPointer turns null once the
    // station is destroyed. The lambda then returns nullptr, and does not follow a dangling
    // pointer. It asks for the power controller at each call because the station may set it up
    // after its outlets.
    QPointer<EmbeddedStation> owner = qobject_cast<EmbeddedStation*>(station);
    charging.powerControl = [owner]() -> PowerControl* {
        return owner ? owner->powerController() : nullptr;
    };
    charging.evMacUpdated = [this](const QString& mac) {
        m_authorization.setEvMacAddress(mac);
    };
    // Until this assignment m_chargeControl is empty, and signalAuthorization, vehicleConnected
    // and _evDisconnected do nothing.
    m_chargeControl = m_services.createChargeControl(charging);
    // Asked last, because the answer can lead to vehicleConnected, which needs the charge control
    // created above.
    m_connection->askEvseStatus(uchar(m_port), this,
                                [this](const QVariantMap& status) { _takePresentVehicle(status); });
}

// A session left running is taken up from the first report (setChargeState); a vehicle without
// one is plugged in now, as far as this run knows, so that its tag can start it.
void EmbeddedOutlet::_takePresentVehicle(const QVariantMap& status)
{
    // The answer to the status request may come after a real plug or unplug signal, or after a
    // report that opened a session. Both are newer than the answer, so it is dropped; acting on it
    // would handle the same vehicle twice.
    bool known = false;
    const auto state = ChargeState(status.value(QStringLiteral("charge_state")).toInt(&known));
    if (!known || m_vehicleEventSeen || m_session.isValid())
        return;
    if (state == ChargeState::Connected) {
        qCInfo(category()) << "_takePresentVehicle"
                           << "Vehicle plugged in before the start";
        _handleEvConnected(m_port);
    } else if (state == ChargeState::Finished) {
        // Its session is over; a new one needs a new authorization.
        qCInfo(category()) << "_takePresentVehicle"
                           << "Vehicle plugged in before the start, its session finished";
        // Set by hand because this branch goes around _handleEvConnected. The charge control
        // learns of the vehicle, but the authorization isn't told of a new connection, which could
        // start a session for a vehicle that has finished.
        m_vehicleEventSeen = true;
        vehicleConnected();
    }
}

// The connection may be the sender of the signal being handled, so it goes at the next turn
// of the event loop.
EmbeddedOutlet::~EmbeddedOutlet()
{
    m_connection->deleteLater();
}

Setting EmbeddedOutlet::_perPort(Setting port1, Setting port2) const
{
    // Every port but 1 gets the second setting, so a caller that must refuse an invalid port
    // checks it first, as _readSettings does for the fuse and the connector.
    return m_port == 1 ? port1 : port2;
}

void EmbeddedOutlet::_readSettings()
{
    // The phase orders and the fuse limit are in place before the constructor builds the derating
    // and the charge control.
    _determinePhaseOrder();

    if (m_port == 1 || m_port == 2) {
        const int fuse =
            m_settings.value(_perPort(Setting::Outlet1Fuse, Setting::Outlet2Fuse)).toInt();
        setAssignmentLimitation(LIMIT_FUSE, fuse);
        m_connectorType =
            m_settings.value(_perPort(Setting::Outlet1Connector, Setting::Outlet2Connector))
                .toConnectorType();
        m_plugLockEngine =
            m_settings
                .value(_perPort(Setting::Outlet1PlugLockEngine, Setting::Outlet2PlugLockEngine))
                .toBool();
        m_keepCableLocked =
            m_settings
                .value(_perPort(Setting::Outlet1KeepCableLocked, Setting::Outlet2KeepCableLocked))
                .toBool();
    } else {
        qCCritical(category()) << "_readSettings"
                               << "Invalid port";
    }

    OutletLimits::applyConnectorLimits(*this, m_connectorType);
    qCDebug(category()) << "_readSettings"
                        << "connectorType " << static_cast<int>(m_connectorType);
}

void EmbeddedOutlet::_determinePhaseOrder()
{
    // The rotations build on each other, each one changing the list in place: first the station's
    // wiring, then the wiring to this outlet, and last the wiring to its connector. Changing their
    // order can change the result.
    PhaseList order{1, 2, 3};
    applyPhaseRotation(order, m_settings.value(Setting::PhaseRotation).toPhaseRotation());
    applyPhaseRotation(order, m_settings
                                  .value(_perPort(Setting::Outlet1EvsePhaseRotation,
                                                  Setting::Outlet2EvsePhaseRotation))
                                  .toPhaseRotation());
    // The copy must be taken before the connector's rotation. The meter sits ahead of that last
    // piece of wiring, and without the copy its readings would be booked on the connector's
    // phases.
    const PhaseList meterOrder = order;
    m_energyMeter.setPhaseMapping(meterOrder);

    applyPhaseRotation(order, m_settings
                                  .value(_perPort(Setting::Outlet1ConnectorPhaseRotation,
                                                  Setting::Outlet2ConnectorPhaseRotation))
                                  .toPhaseRotation());
    m_current.setPhaseOrders(meterOrder, order);

    qCInfo(category()) << "_determinePhaseOrder"
                       << "energy meter connection phase order:" << phaseOrderText(meterOrder);
    qCInfo(category()) << "_determinePhaseOrder"
                       << "phase connection phase order:" << phaseOrderText(order);
}

QString EmbeddedOutlet::phaseOrderText(const QList<int>& phases)
{
    // A list that is too short is filled up with -1, which phaseName turns into "N/A": {2, 3, 1}
    // gives "L2,L3,L1" and {2, 3} gives "L2,L3,N/A".
    return QStringLiteral("%1,%2,%3")
        .arg(CurrentAssigner::phaseName(phases.value(0, -1)),
             CurrentAssigner::phaseName(phases.value(1, -1)),
             CurrentAssigner::phaseName(phases.value(2, -1)));
}

qint64 EmbeddedOutlet::clockAlignedDelayMs(qint64 intervalMs, qint64 msSinceMidnight)
{
    return MeterReporter::clockAlignedDelayMs(intervalMs, msSinceMidnight);
}

void EmbeddedOutlet::_onSettingUpdated(Setting::Type setting, SettingValue value)
{
    m_current.handleSettingUpdated(setting, value);
}

void EmbeddedOutlet::_handleActiveAlarmsChanged(int port, QList<Alarms::AlarmType> alarms)
{
    if (port != m_port)
        return;
    m_alarmStatus.setAlarms(alarms);
    _handleAlarmStatusChanged();
}

void EmbeddedOutlet::_handleAlarmStatusChanged()
{
    const QList<Alarms::AlarmType> alarms = m_alarmStatus.alarms();
    qCInfo(category()) << "_handleAlarmStatusChanged"
                       << "Number of alarms:" << alarms.size();
    // Without a session there is nothing to end, and the change is only reported. With one, the
    // list is searched in order: for HighTemperature followed by Fuse, the first is skipped and
    // the second stops the session with PowerLoss.
    if (m_session.isValid()) {
        for (Alarms::AlarmType alarm : alarms) {
            if (keepsSessionRunning(alarm))
                continue;
            const bool powerLost =
                alarm == Alarms::AlarmType::Fuse || alarm == Alarms::AlarmType::Earthbreaker;
            // The first alarm that ends the session gives the reason; one close is enough.
            m_lifecycle.stop(powerLost ? StopReason::PowerLoss : StopReason::Other);
            break;
        }
    }
    // Every change is reported, also one right after a change of state: the backend drops a
    // record equal to the last one it sent.
    _sendStatusNotification();
}

// The meter readings of the map reach the outlet's energy meter before this slot runs.
void EmbeddedOutlet::_handleOutletUpdate(int port, QVariantMap values)
{
    if (port != m_port)
        return;
    // All four values are read before the state is handled, but they are used only after it,
    // because the state decides whether there is a session to hold them.
    const double sessionEnergy = readKWh(values, "session_energy");
    const double sessionEnergyExported = readKWh(values, "session_energy_exported");
    const double totalEnergy = readKWh(values, "total_energy");
    const double totalEnergyExported = readKWh(values, "total_energy_exported");

    // A report without the meter's status counts as a faulty meter.
    bool statusKnown = false;
    // Zero is the one status that counts as healthy.
    const int meterStatus = values.value(QStringLiteral("energymeter_status")).toInt(&statusKnown);
    m_current.suspendOnMeterFault(!statusKnown || meterStatus != 0);

    // A report without this key leaves the meter's last update time as it was.
    const auto lastUpdate = values.constFind(QStringLiteral("last_update"));
    if (lastUpdate != values.constEnd())
        m_meter.updateMeterStatus(lastUpdate->toLongLong());

    const auto chargeState = values.constFind(QStringLiteral("charge_state"));
    if (chargeState != values.constEnd()) {
        bool ok = false;
        const int number = chargeState->toInt(&ok);
        // A daemon just started reports Available before it has read its control unit: that
        // says nothing of the vehicle, whose session may still be charging.
        const bool pilotUnknown = values.value(QStringLiteral("cp_state")).toInt() == 'X';
        if (ok && pilotUnknown && m_session.isValid() &&
            static_cast<ChargeState>(number) == ChargeState::Available) {
            qCInfo(category()) << "_handleOutletUpdate"
                               << "Outlet daemon has not read the vehicle yet, session kept";
            // Clearing ok skips only the change of state. The energy values of the same report
            // still reach the session below.
            ok = false;
        }
        if (ok) {
            // The state comes before the readings: a session that it opens is already filled from
            // this report. The phase check follows the state, so it judges the current with the
            // new state in place.
            setChargeState(static_cast<ChargeState>(number));
            m_current.checkPhasesCurrentDraw();
        }
    }

    // This is checked after the change of state, so a report that leaves no open session also ends
    // the running cost and touches no energy.
    if (!m_session.isValid()) {
        m_cost.end();
        return;
    }
    // A report without a reading leaves the session's energy as it is. A session counted from
    // the daemon's session energy never takes a register: that would mix two scales.
    if (std::isnan(totalEnergy) || !m_meter.sessionOnImportRegister()) {
        m_session.setSessionEnergy(EnergyMeter::toWh(sessionEnergy));
    } else {
        const Energy stop = EnergyMeter::toWh(totalEnergy);
        // The comparison needs the stop energy of the previous report, so it has to run before
        // setStopEnergy replaces it. A register that hasn't moved triggers no cost report.
        if (m_cost.applies() && !(m_session.stopEnergy() == stop))
            m_cost.report();
        m_session.setStopEnergy(stop);
    }
    // Export chooses its scale on its own: import may follow the total register while export still
    // follows the session counter, or the other way round.
    if (std::isnan(totalEnergyExported) || !m_meter.sessionOnExportRegister())
        m_session.setSessionEnergyExport(EnergyMeter::toWh(sessionEnergyExported));
    else
        m_session.setStopEnergyExport(EnergyMeter::toWh(totalEnergyExported));
    // Sent after both energies are set, so the sample goes out with the session already at this
    // report's values.
    if (m_cost.triggered())
        m_meter.send(ReadingContext::SamplePeriodic);
    // Last on purpose: a close that waits for its stop reading can now finish with the energies
    // set above.
    m_lifecycle.handleReading();
}

void EmbeddedOutlet::_handleMeterError(int port, QString text)
{
    if (port != m_port)
        return;
    qCDebug(category()) << "_handleMeterError" << text;
    Backend* backend = _backend();
    if (!backend)
        return;
    // The notification starts from the present state of the outlet, and only the error is
    // replaced. The vendor fields are cleared so that the code of an active alarm isn't sent along
    // with a meter failure. Neither the alarm list nor the session changes, so the next ordinary
    // notification no longer carries this error.
    Ocpp::StatusNotification notification = statusNotification();
    notification.errorCode = Ocpp::ChargePointErrorCode::PowerMeterFailure;
    notification.vendorId.clear();
    notification.vendorErrorCode.clear();
    notification.info = std::move(text);
    backend->sendStatusNotification(notification);
}

// The second outlet of one board wires a single-phase meter of these models with its phases
// in another order than the settings say.
void EmbeddedOutlet::_handleMeterDetected(int port, int iddcode)
{
    static const QList<int> AffectedMeters{100, 101, 102, 103, 104, 110, 114, 120, 121};
    // All the conditions must hold: port 2, configured for one phase, with a Modbus meter of a
    // listed model. Any other meter keeps the mapping from _determinePhaseOrder.
    if (port != m_port || port != 2 || m_settings.value(Setting::Outlet2Phases).toInt() != 1 ||
        m_settings.value(Setting::Outlet2EnergyMeter).toEnergyMeterType() !=
            EnergyMeterType::ModbusMeter ||
        !AffectedMeters.contains(iddcode))
        return;
    PhaseList phases{1, 2, 3};
    applyPhaseRotation(phases, m_settings.value(Setting::PhaseRotation).toPhaseRotation());
    // The single meter phase is placed on the third entry of the station's order. With an
    // unrotated {1, 2, 3} the mapping becomes {3, 0, 0}, so the meter's first phase counts as L3
    // and its other two as none.
    const QList<int> order{phases.value(2), 0, 0};
    m_energyMeter.setPhaseMapping(order);
    qCInfo(category()) << "_handleMeterDetected"
                       << "using workaround for single-phase Arc2 second outlet energy meter, "
                          "settings phase-order to:"
                       << order;
}

void EmbeddedOutlet::_sendStatusNotification()
{
    _sendStatusNotification(QString());
}

void EmbeddedOutlet::_sendStatusNotification(QString info)
{
    Backend* backend = _backend();
    if (!backend)
        return;
    Ocpp::StatusNotification notification = statusNotification();
    notification.info = std::move(info);
    backend->sendStatusNotification(notification);
}

// Returns null when the parent isn't an EmbeddedStation or has no backend, so every caller tests
// the result before it sends.
Backend* EmbeddedOutlet::_backend()
{
    // The outlet's own station: the singleton may still be building this outlet.
    if (auto* station = qobject_cast<EmbeddedStation*>(m_station))
        return station->backend();
    qCCritical(category()) << "No Backend";
    return nullptr;
}

void EmbeddedOutlet::handleTagConsumed()
{
    m_authorization.handleTagConsumed();
}

void EmbeddedOutlet::signalAuthorization(bool authorized)
{
    if (!m_chargeControl)
        return;
    if (authorized)
        m_chargeControl->authorize();
    else
        m_chargeControl->deauthorize();
}

void EmbeddedOutlet::vehicleConnected()
{
    if (m_chargeControl)
        m_chargeControl->vehicleConnected();
}

void EmbeddedOutlet::_evDisconnected()
{
    if (m_chargeControl)
        m_chargeControl->vehicleDisconnected();
}

void EmbeddedOutlet::enable()
{
    m_availability.enable();
}

void EmbeddedOutlet::disable()
{
    m_availability.disable();
}

void EmbeddedOutlet::temporaryDisable(StopReason stopReason, int reason, bool stopSessionNow)
{
    m_availability.temporaryDisable(stopReason, reason, stopSessionNow);
}

void EmbeddedOutlet::temporaryEnable(int reason)
{
    m_availability.temporaryEnable(reason);
}

bool EmbeddedOutlet::isOperative()
{
    return m_availability.isOperative();
}

void EmbeddedOutlet::setInoperative()
{
    m_availability.setInoperative();
}

bool EmbeddedOutlet::isInoperativeOrPending()
{
    return m_availability.isInoperativeOrPending();
}

bool EmbeddedOutlet::isAvailabilityChangePending()
{
    return m_availability.isChangePending();
}

// True says that the request was sent, not that the outlet has started; that shows only in a later
// report. The same holds for the result of setPhaseOutput.
bool EmbeddedOutlet::start()
{
    m_connection->StartOutlet(uchar(m_port));
    m_services.evseAuthorized(m_port);
    return true;
}

bool EmbeddedOutlet::suspend()
{
    m_current.suspend();
    return true;
}

bool EmbeddedOutlet::setAssignedCurrent(int amps)
{
    m_current.assign(amps);
    return true;
}

bool EmbeddedOutlet::unlockConnector()
{
    qCWarning(category()) << "unlockConnector"
                          << "Unlock. Type: " << static_cast<int>(m_connectorType)
                          << static_cast<int>(ConnectorType::MennekesOutlet);
    // The session is asked to stop even when the plug stays locked afterwards. True is returned
    // only if an unlock request went out; a configured permanent lock, another connector type or a
    // missing lock engine gives false.
    stop(StopReason::UnlockCommand);
    if (m_keepCableLocked) {
        qCInfo(category()) << "unlockConnector"
                           << "Not unlocking, as keep cable locked is configured";
        return false;
    }
    // Only a socket holds the plug with a lock of its own.
    if (m_connectorType != ConnectorType::MennekesOutlet || !m_plugLockEngine)
        return false;
    m_connection->UnlockConnector(uchar(m_port));
    return true;
}

// Closes nothing by itself. It stores the reason before the authorization is withdrawn, so that
// the reason is there when the daemon's next state closes the session. stopSession is the direct
// way, through the lifecycle.
void EmbeddedOutlet::stop(StopReason reason)
{
    qCInfo(category()) << "stop"
                       << "Stopping outlet for reason" << stopReasonToString(reason);
    m_session.setStopReason(reason);
    // The session closes once the outlet daemon reports the state that follows.
    m_authorization.deauthorize();
}

void EmbeddedOutlet::pause()
{
    m_current.pause();
}

void EmbeddedOutlet::resume()
{
    m_current.resume();
}

bool EmbeddedOutlet::setPhaseOutput(PhaseOutput output)
{
    qCInfo(category()) << "setPhaseOutput" << phaseOutputToString(output);
    m_connection->SetProperty(uchar(m_port), QStringLiteral("phaseoutput"),
                              static_cast<int>(output));
    return true;
}

void EmbeddedOutlet::holdAssignment(std::chrono::milliseconds lease, int fallbackCurrent,
                                    PhaseOutput fallbackOutput)
{
    // The fallback current and phase output travel with each renewal, so a change of either
    // reaches the daemon with the next one. The length is clamped and not cast, because a
    // millisecond count can exceed what a timer interval holds.
    if (m_connection)
        m_connection->RenewAssignmentLease(uchar(m_port), TimerInterval::clamped(lease.count()),
                                           fallbackCurrent, int(fallbackOutput));
}

Ocpp::StatusNotification EmbeddedOutlet::statusNotification()
{
    // Built anew from the stored state, the reservation and the alarms at each call. A caller must
    // therefore update these first, and may change the returned copy freely.
    return OutletStatus::notification(m_port, m_chargeState, isReserved(), m_alarmStatus.alarms());
}

MeterValues EmbeddedOutlet::sampleMeterValues(ReadingContext context)
{
    return m_meter.sample(context);
}

void EmbeddedOutlet::_sendMetervaluesTransactionBegin()
{
    m_meter.sendTransactionBegin();
}

void EmbeddedOutlet::_sendSampledMeterValues()
{
    m_meter.sendSampled();
}

void EmbeddedOutlet::_sendAlignedMeterValues()
{
    m_meter.sendAligned();
}

void EmbeddedOutlet::setClockAlignedDataInterval(int seconds)
{
    m_meter.setClockAlignedDataInterval(seconds);
}

void EmbeddedOutlet::setMeterValueSampleInterval(int seconds)
{
    m_meter.setMeterValueSampleInterval(seconds);
}

int EmbeddedOutlet::minimumCurrent()
{
    return m_current.minimumCurrent();
}

void EmbeddedOutlet::setProfileLimit(int amps)
{
    m_current.setProfileLimit(amps);
}

bool EmbeddedOutlet::usesPhase(int phase)
{
    return m_current.usesPhase(phase);
}

bool EmbeddedOutlet::canUsePhase(int phase)
{
    return m_current.canUsePhase(phase);
}

int EmbeddedOutlet::getCableRating()
{
    return m_connection->GetCableRating(uchar(m_port));
}

QList<int> EmbeddedOutlet::contactorCycleCounts()
{
    return {m_connection->GetContactorCycleCount(uchar(m_port), 0),
            m_connection->GetContactorCycleCount(uchar(m_port), 1)};
}

QVariantMap EmbeddedOutlet::getTemperature()
{
    return m_connection->GetTemperature(uchar(m_port));
}

QString EmbeddedOutlet::getEmPublicKey()
{
    return m_connection->GetEmPublicKey(uchar(m_port));
}

void EmbeddedOutlet::setTemperatureLimit(const HwMon::Location& location, int amps)
{
    // New scheduling is asked for only when applyLimit returns true, which spares the power
    // control a run for each temperature reading.
    if (OutletTemperatureDerating::applyLimit(*this, int(location), amps))
        Q_EMIT scheduleStart();
}

int EmbeddedOutlet::ocuTemperatureLimit()
{
    return limit(LIMIT_OCU_TEMPERATURE);
}

// Counts from the last update of the temperature derating, not from a change of the charge state.
// For the latter use chargeStateSince or secondsSinceCurrentChange.
qint64 EmbeddedOutlet::secondsInState()
{
    return m_temperatureDerating->secondsSinceUpdate();
}

int EmbeddedOutlet::port() const
{
    return m_port;
}

const QLoggingCategory& EmbeddedOutlet::logCategory() const
{
    return category();
}

ChargeSession& EmbeddedOutlet::chargeSession()
{
    return m_session;
}

EnergyMeter& EmbeddedOutlet::meter()
{
    return m_energyMeter;
}

void EmbeddedOutlet::sendMeterValues(ReadingContext context)
{
    m_meter.send(context);
}

// Looked up at each reading: a test installs its clock after the outlet is built.
const SystemClock& EmbeddedOutlet::clock() const
{
    return SystemClock::current();
}

Backend* EmbeddedOutlet::backend()
{
    return _backend();
}

bool EmbeddedOutlet::hasEnergyMeter()
{
    return m_lifecycle.hasEnergyMeter();
}

int EmbeddedOutlet::appliedCurrent() const
{
    return m_current.appliedCurrent();
}

std::optional<float> EmbeddedOutlet::sampledTemperature()
{
    // The source depends on the model. One model has the station measure it per board, port 1 on
    // board 1 and the other port on board 2; two others use the reading of the outlet's control
    // unit. Any other model has no value to sample, and neither has an outlet without an
    // EmbeddedStation.
    const auto model = ModelVersion(m_settings.modelVersion());
    if (model == ModelVersion::ArcV2) {
        auto* station = qobject_cast<EmbeddedStation*>(m_station);
        return station ? station->recentTemperature(m_port == 1 ? 1 : 2) : std::nullopt;
    }
    if (model == ModelVersion::ArcV3 || model == ModelVersion::ArcV3m)
        return float(m_temperatureDerating->ocuTemperature());
    return std::nullopt;
}

void EmbeddedOutlet::setDaemonAlarm(Alarms::AlarmType alarm, bool on)
{
    m_connection->SetAlarmState(uchar(m_port), alarm, on);
}

void EmbeddedOutlet::setLimit(LimitationType kind, int amps)
{
    setAssignmentLimitation(kind, amps);
}

void EmbeddedOutlet::removeLimit(LimitationType kind)
{
    removeAssignmentLimitation(kind);
}

bool EmbeddedOutlet::hasLimit(LimitationType kind) const
{
    return hasLimitation(kind);
}

int EmbeddedOutlet::limitOf(LimitationType kind) const
{
    return limit(kind);
}

int EmbeddedOutlet::lowestLimit() const
{
    return effectiveLimit();
}

// False means that there is no connection and nothing was sent. True means only that the request
// went out.
bool EmbeddedOutlet::assignCurrent(int amps)
{
    if (!m_connection)
        return false;
    // One route: the "availablecurrent" property ends in the same assignment under the same
    // lease cap, so sending both doubled every change on the bus.
    m_connection->AssignCurrent(uchar(m_port), amps);
    return true;
}

void EmbeddedOutlet::setCharging(bool charging)
{
    if (charging)
        m_connection->ResumeOutlet(uchar(m_port));
    else
        m_connection->PauseOutlet(uchar(m_port));
}

void EmbeddedOutlet::updateSessionEnergy()
{
    m_meter.updateSessionEnergy();
}

void EmbeddedOutlet::requestSchedule()
{
    Q_EMIT scheduleStart();
}

std::chrono::steady_clock::time_point EmbeddedOutlet::chargeStateSince() const
{
    return m_chargeStateSince;
}

void EmbeddedOutlet::sendStatusNotification()
{
    _sendStatusNotification();
}

void EmbeddedOutlet::refreshLedState()
{
    _refreshLedState();
}

void EmbeddedOutlet::setOutletEnabled(bool enabled)
{
    if (enabled)
        m_connection->EnableOutlet(uchar(m_port));
    else
        m_connection->DisableOutlet(uchar(m_port));
}

// Closes the session through the lifecycle at once, without waiting for a new state from the
// daemon as stop does. An empty reason leaves the choice to what the session already holds.
void EmbeddedOutlet::stopSession(std::optional<StopReason> reason)
{
    m_lifecycle.stop(reason);
}

bool EmbeddedOutlet::isThreePhase()
{
    // Any configured number other than 3, also a setting that can't be read as a number, counts as
    // not three-phase.
    return m_settings.value(_perPort(Setting::Outlet1Phases, Setting::Outlet2Phases)).toInt() == 3;
}

ChargeState EmbeddedOutlet::chargeState() const
{
    return m_chargeState;
}

// Takes the outlet into a new state. The order matters: the transition is judged against the old
// state, then the new one is stored, then the session is opened, kept or closed, and last come the
// schedule and the status notification, which describe the result. Repeated reports of one state
// end early and send nothing.
void EmbeddedOutlet::setChargeState(ChargeState state)
{
    const ChargeState old = m_chargeState;
    // An active first report is a session left running by an earlier run of the daemon.
    const bool firstReport = !m_stateReported && state != ChargeState::Initializing;
    // Noted before the return for an unchanged state. Otherwise a first report equal to the
    // initial state would not count, and a later charge begun in this run would be taken for one
    // left running.
    m_stateReported = m_stateReported || firstReport;
    if (state == old)
        return;
    // A plugged cable may be another one with every state.
    OutletLimits::refreshCableLimit(*this, m_connectorType);
    // Emitted before m_chargeState changes: a directly connected slot gets the new state as its
    // argument, while chargeState() still returns the old one.
    Q_EMIT outletStateChanged(m_port, state);
    // True for this one transition only; the next change of state clears it. A repeated
    // ActiveCharging report returned above and leaves it set.
    m_startedChargingFromEvseReady =
        old == ChargeState::EvseReady && state == ChargeState::ActiveCharging;
    qCDebug(category()) << "setChargeState"
                        << "Transition:" << toChargeStateString(old) << "=>"
                        << toChargeStateString(state);
    // A remote start that never became a session leaves no profile behind.
    if (m_authorization.remoteStartProfilePending() && old == ChargeState::Authorized &&
        state == ChargeState::Available) {
        m_services.clearTxProfiles(m_port);
        m_authorization.setRemoteStartProfilePending(false);
    }
    // From here on chargeState(), the status notification and the time in state all speak of the
    // new state, which the session calls below rely on.
    m_chargeState = state;
    m_chargeStateSince = std::chrono::steady_clock::now();
    if (firstReport && isActive(state) && m_chargeControl) {
        // Without the station's power controller the session would get no scheduler, and never
        // a current: it is taken up once the controller is set up.
        auto* station = qobject_cast<EmbeddedStation*>(parent());
        if (station && !station->powerController())
            m_adoptionPending = true;
        else
            m_chargeControl->adoptRunningSession();
    }
    if (state == ChargeState::Initializing)
        return;
    // The outlet daemon outlives a restarted controller and keeps what the one before asked for
    // (a soft reset disables every outlet): an outlet operative here is enabled there again.
    if (state == ChargeState::Disabled && isOperative()) {
        qCInfo(category()) << "setChargeState"
                           << "Disabled by an earlier controller, enabling";
        m_connection->EnableOutlet(uchar(m_port));
    }

    QString info;
    if (!m_session.isValid()) {
        // Four things must come together: the state is active, no vehicle is authorized, the
        // outlet wants a tag, and no session start is already under way. An open outlet in
        // ActiveCharging therefore goes straight to the session start below.
        const bool unauthorized = isActive(state) && !m_authorization.isEvAuthorized() &&
                                  getAuthMode() == NormalAuthMode && !m_lifecycle.isStartPending();
        // adoptChargingVehicle is called only for an unauthorized vehicle. If it returns true, the
        // next branch opens a session as for any other.
        if (unauthorized && !m_authorization.adoptChargingVehicle()) {
            // Stays without session and without current until it is authorized.
        } else if (isActive(state)) {
            qCWarning(category()) << "Creating session here";
            // Hands over the start reading of a session that is being resumed, if the
            // authorization holds one.
            m_lifecycle.start(m_authorization.takeResumeReading());
            // An open outlet has no tag to use up.
            if (getAuthMode() == NormalAuthMode)
                m_authorization.consumeTagLater();
            m_authorization.setRemoteStartProfilePending(false);
        } else {
            // The vehicle went before its session could open: nothing is left to open.
            if (m_lifecycle.isStartPending())
                m_lifecycle.stop();
            if (state == ChargeState::Available && isReserved()) {
                m_reservation.indicate();
                qCDebug(category()) << "Available again, but still reserved";
            }
        }
    } else if (state == ChargeState::ActiveCharging) {
        // Charging goes on; nothing to settle.
    } else if (isActive(state)) {
        if (state == ChargeState::VehicleMissing &&
            m_connectorType == ConnectorType::MennekesOutlet) {
            if (m_settings.value(Setting::StopTransactionOnEVSideDisconnect).toBool()) {
                // The authorization goes first, so that the vehicle can't start a new session on
                // the old one once this is closed.
                m_authorization.deauthorize();
                m_lifecycle.stop(StopReason::EVDisconnected);
                return;
            }
            qCDebug(category()) << "EV gone. But configured to keep running";
            // Only this case fills info, which the notification at the end passes on; for other
            // changes it stays empty.
            info = QStringLiteral("EV side disconnected");
        }
        qCWarning(category()) << "setChargeState"
                              << "setChargeState energy:"
                              << m_session.energy().wattHours() / 1000.0;
        m_meter.updateSessionEnergy();
    } else if (state == ChargeState::Authorized) {
        qCCritical(category()) << "Authenticated while active session, should not happen";
        // The new state is already stored, but the session stays open, and neither a schedule nor
        // a status notification is asked for.
        return;
    } else {
        qCDebug(category()) << "closeSession from setChargeState";
        // These end the session on the vehicle's side; the session keeps its own reason.
        if (hasAlarm(Alarms::AlarmType::NoPp) || hasAlarm(Alarms::AlarmType::EvOvercurrent) ||
            hasAlarm(Alarms::AlarmType::VentilationNotSupported)) {
            // With any of these alarms a stop reason still waiting is dropped, and stop gets none
            // of its own. Without them, the close is put down to the vehicle being disconnected.
            m_lifecycle.clearPendingStopReason();
            m_lifecycle.stop();
        } else {
            m_lifecycle.stop(StopReason::EVDisconnected);
        }
    }

    Q_EMIT scheduleStart();
    // A close that waits for its stop reading reports the state once the record is closed, so
    // the central system still gets the transaction's end first.
    if (!m_lifecycle.isStopReadingPending())
        _sendStatusNotification(info);
    // A temporary disable that waited for the session to end takes effect now.
    if (m_availability.isTemporarilyDisabled() && state == ChargeState::Available)
        m_connection->DisableOutlet(uchar(m_port));
}

ChargeSession* EmbeddedOutlet::session()
{
    return &m_session;
}

int EmbeddedOutlet::getAuthMode()
{
    if (m_port == 1)
        return m_settings.value(Setting::Outlet1AuthMode).toInt();
    if (m_port == 2)
        return m_settings.value(Setting::Outlet2AuthMode).toInt();
    qCCritical(category()) << "getAuthMode"
                           << "Invalid port";
    // Reached only for a port other than 1 and 2.
    return DefaultAuthMode;
}

void EmbeddedOutlet::setRunningCost(const RunningCostInfo& info)
{
    m_cost.setRunningCost(info);
}

void EmbeddedOutlet::setFinalCost(double cost, QString priceText, QString qrCodeText)
{
    m_cost.setFinalCost(cost, priceText, qrCodeText);
}

CostInformationTypes::FinalCost EmbeddedOutlet::finalCost()
{
    return m_cost.finalCost();
}

void EmbeddedOutlet::clearFinalCost()
{
    m_cost.clearFinalCost();
}

int EmbeddedOutlet::transactionId()
{
    return m_lifecycle.transactionId();
}

int EmbeddedOutlet::appliedCurrentLimit()
{
    return m_current.appliedCurrent();
}

int EmbeddedOutlet::fuseLimit()
{
    return limit(LIMIT_FUSE);
}

bool EmbeddedOutlet::hasAlarm(Alarms::AlarmType alarm)
{
    return m_alarmStatus.contains(alarm);
}

// The order at the connector, with its own rotation included. It can differ from the order at the
// meter, which currentImport uses.
QList<int> EmbeddedOutlet::phases()
{
    return m_current.connectionPhaseOrder();
}

std::optional<double> EmbeddedOutlet::currentImport()
{
    // A three-phase outlet reports its highest phase current, and only while the meter's import
    // reading is fresh.
    if (isThreePhase()) {
        if (!m_energyMeter.isValid(SampledValue::Measurand::CurrentImport,
                                   EnergyMeter::FreshSeconds))
            return std::nullopt;
        return m_energyMeter.maxPhaseCurrent();
    }
    // With one phase the meter's first entry names the phase to read: the order {2, 0, 0} reads
    // L2. A NaN becomes an empty result, so callers can tell "unknown" from 0 A.
    const double current = m_energyMeter.current(m_current.meterPhaseOrder().value(0));
    if (std::isnan(current))
        return std::nullopt;
    return current;
}

EnergyMeter* EmbeddedOutlet::energyMeter()
{
    return &m_energyMeter;
}

std::shared_ptr<EnergyMeterSession> EmbeddedOutlet::energyMeterSession()
{
    return m_energyMeter.session();
}

int EmbeddedOutlet::energyMeterCommunicationState()
{
    return m_meter.communicationState();
}

double EmbeddedOutlet::current(int phase)
{
    return m_energyMeter.current(phase);
}

double EmbeddedOutlet::currentExport(int phase)
{
    return m_energyMeter.currentExport(phase);
}

void EmbeddedOutlet::updateTransactionId(int id)
{
    m_lifecycle.updateTransactionId(id);
}

// The handler runs only if raise returns true. It may stop the session and sends a status
// notification, so running it without a change would repeat both. clearAlarm works the same way.
void EmbeddedOutlet::raiseAlarm(Alarms::AlarmType alarm)
{
    if (m_alarmStatus.raise(alarm))
        _handleAlarmStatusChanged();
}

void EmbeddedOutlet::clearAlarm(Alarms::AlarmType alarm)
{
    if (m_alarmStatus.clear(alarm))
        _handleAlarmStatusChanged();
}

// Measures from the last change of the charge state, not of the current. The steady clock keeps
// the result free of jumps when the time of day is set, and part seconds are cut off: 1.9 s gives
// 1.
qint64 EmbeddedOutlet::secondsSinceCurrentChange()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            m_chargeStateSince)
        .count();
}

bool EmbeddedOutlet::lastTransitionEvseReadyToCharging()
{
    return m_startedChargingFromEvseReady;
}

// Switches the authorization object, not a lamp: true enables it and false disables it.
// ledBrightnessFlag reads the same switch back.
void EmbeddedOutlet::setLedDimmed(bool full)
{
    m_authorization.setEnabled(full);
}

bool EmbeddedOutlet::ledBrightnessFlag()
{
    return m_authorization.isEnabled();
}

int EmbeddedOutlet::firstPhase()
{
    // The outlet phase of the connector's first phase, or 0 when none is set.
    return m_current.connectionPhaseOrder().value(0);
}

int EmbeddedOutlet::pendingTxProfile()
{
    return m_authorization.remoteStartProfilePending() ? 1 : 0;
}

void EmbeddedOutlet::setPendingTxProfile(int pending)
{
    // A plain flag behind an int: any number but 0 sets it, and pendingTxProfile reads it back as
    // 1.
    m_authorization.setRemoteStartProfilePending(pending != 0);
}

AlarmStatus* EmbeddedOutlet::alarmStatus()
{
    return &m_alarmStatus;
}

ChargeControl* EmbeddedOutlet::chargeControl()
{
    return m_chargeControl.get();
}

QString EmbeddedOutlet::evMacAddress()
{
    return m_authorization.evMacAddress();
}

// --- Authorization ---

void EmbeddedOutlet::_refreshLedState()
{
    // Sends the stored charge state again, so the display can be renewed without a change of
    // state.
    m_services.setOutletState(m_port, chargeStateToInt(m_chargeState));
}

bool EmbeddedOutlet::_handleEvConnected(int port)
{
    if (port != m_port) {
        qCDebug(category()) << "_handleEvConnected"
                            << "Not my port";
        return false;
    }
    // Set before the authorization acts, so a late answer to the constructor's status request
    // finds the vehicle already handled.
    m_vehicleEventSeen = true;
    return m_authorization.handleVehicleConnected();
}

bool EmbeddedOutlet::remoteStart(QString idTag)
{
    return m_authorization.remoteStart(idTag);
}

void EmbeddedOutlet::updateSessionTag(IdToken token)
{
    m_authorization.updateSessionTag(std::move(token));
}

void EmbeddedOutlet::handleBackendStatusChanged(bool online)
{
    m_authorization.handleBackendStatusChanged(online);
}

bool EmbeddedOutlet::isDaemonLinkValid()
{
    return m_connection->isValid();
}

void EmbeddedOutlet::indicate(int indication)
{
    m_connection->Indicate(uchar(m_port), IndicationType(indication));
}

// --- Reservations ---

void EmbeddedOutlet::setReservationTimerStep(std::chrono::milliseconds step)
{
    // The step is shared: it applies to the reservations of all outlets, not only to this one.
    ReservationSlot::setTimerStep(step);
}

bool EmbeddedOutlet::isReserved()
{
    return m_reservation.isReserved();
}

std::shared_ptr<IdToken> EmbeddedOutlet::reservationToken()
{
    return m_reservation.token();
}

bool EmbeddedOutlet::reserveNow(int id, QString tag, QDateTime expiry, QString parentTag)
{
    return m_reservation.reserveNow(id, tag, expiry, parentTag);
}

bool EmbeddedOutlet::cancelReservation(int id)
{
    return m_reservation.cancel(id);
}

// --- Current assignment and phases ---

void EmbeddedOutlet::_handleEvDisconnected(int port)
{
    if (port != m_port)
        return;
    m_vehicleEventSeen = true;
    // The authorization learns of the unplugged vehicle before the current and the charge control
    // do.
    m_authorization.handleVehicleDisconnected();
    qCCritical(category()) << "_handleEvDisconnected"
                           << "Ev disconnected";
    // The suspension has to be stored before apply runs, as apply hands out the lowest limit and a
    // suspension makes that 0. Without the call the daemon would keep the earlier current for now.
    setAssignmentLimitation(SUSPENDED_EVDISCONNECTED);
    m_current.apply();
    _evDisconnected();
}

// --- Session start and end ---

void EmbeddedOutlet::updateOutletsSession()
{
    m_lifecycle.updateProgress();
}

void EmbeddedOutlet::storeSessionProgress()
{
    m_lifecycle.storeProgress();
}

void EmbeddedOutlet::takeUpPendingSession()
{
    if (!m_adoptionPending)
        return;
    // Cleared before the adoption, so a second call does nothing. If the vehicle stopped charging
    // while the controller was being set up, the request is dropped and not kept for a later
    // session.
    m_adoptionPending = false;
    if (isActive(m_chargeState) && m_chargeControl)
        m_chargeControl->adoptRunningSession();
}

// Releases the connection but doesn't delete it; the object stays valid until the destructor
// schedules its deletion.
void EmbeddedOutlet::release()
{
    if (m_connection)
        m_connection->release();
}

void EmbeddedOutlet::_handleUnreasonableStartTime()
{
    m_lifecycle.correctStartTime();
}

void EmbeddedOutlet::sessionFinished()
{
    m_authorization.sessionFinished();
}

void EmbeddedOutlet::applySessionTag()
{
    m_authorization.applySessionTag();
}
