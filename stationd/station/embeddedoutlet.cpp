#include "embeddedoutlet.h"

#include "constants.h"
#include "embeddedstation.h"
#include "outletconnection.h"
#include "outletlimits.h"
#include "ocpptypes.h"
#include "outletrecords.h"
#include "phaselist.h"
#include "stationservices.h"
#include "stationsetting.h"

#include <QTime>

#include <cmath>

namespace {
using EvseManagerTypes::ChargeState;
using EvseManagerTypes::ConnectorType;

constexpr int AvailabilityDelayMs = 1000;
constexpr int StartSessionRetryMs = 5000;
constexpr int CloseSessionDelayMs = 2000;
constexpr int AssignmentDelayMs = 5000;
constexpr int TemperatureIntervalMs = 10000;
constexpr int DefaultAuthMode = 1;
const QString SeccBusName = QStringLiteral("com.orvex.secc.ev%1");

QString phaseName(int phase)
{
    switch (phase) {
    case 0:
        return QStringLiteral("NC");
    case 1:
        return QStringLiteral("L1");
    case 2:
        return QStringLiteral("L2");
    case 3:
        return QStringLiteral("L3");
    }
    return QStringLiteral("N/A");
}
} // namespace

EmbeddedOutlet::EmbeddedOutlet(EmbeddedStation* station, int port)
    : EmbeddedOutlet(station, new OutletConnection(), port)
{}

EmbeddedOutlet::EmbeddedOutlet(QObject* station, OutletConnection* connection, int port)
    : QObject(station)
    , Outlet(std::to_string(port))
    , m_station(station)
    , m_reservationTimer(new QTimer(this))
    , m_availabilityTimer(new QTimer(this))
    , m_startSessionRetryTimer(new QTimer(this))
    , m_closeSessionTimer(new QTimer(this))
    , m_sampledMeterValuesTimer(new QTimer(this))
    , m_alignedMeterValuesTimer(new QTimer(this))
    , m_port(port)
    , m_connection(connection)
    , m_userMaxSetting(port == 1 ? Setting::Outlet1UserMaxAssignment
                                 : Setting::Outlet2UserMaxAssignment)
    , m_userMinSetting(port == 1 ? Setting::Outlet1UserMinAssignment
                                 : Setting::Outlet2UserMinAssignment)
{
    ConfigurationManager* config = ConfigurationManager::instance();
    const bool runsIso = config && config->runsIso(uint(port));
    m_evMac = runsIso ? QStringLiteral("No EV connected")
                      : QStringLiteral("Charger is not configured to read MAC address");

    m_reservationTimer->setSingleShot(true);
    m_availabilityTimer->setInterval(AvailabilityDelayMs);
    m_availabilityTimer->setSingleShot(true);
    m_meterValueSampleInterval = stationSetting(Setting::MeterValueSampleInterval).toInt();
    m_sampledMeterValuesTimer->setInterval(m_meterValueSampleInterval * 1000);
    m_startSessionRetryTimer->setInterval(StartSessionRetryMs);
    m_closeSessionTimer->setInterval(CloseSessionDelayMs);
    m_alignedMeterValuesTimer->setSingleShot(true);
    setClockAlignedDataInterval(stationSetting(Setting::ClockAlignedDataInterval).toInt());

    const QList<Alarms::AlarmType> active = m_connection->GetActiveAlarms(uchar(m_port));
    for (Alarms::AlarmType alarm : active)
        m_alarms.insert(alarm);

    connect(m_connection, &OutletConnection::ActiveAlarmsChanged, this,
            &EmbeddedOutlet::_handleActiveAlarmsChanged);

    _readSettings();

    m_temperatureTimer.setInterval(TemperatureIntervalMs);
    connect(m_connection, &OutletConnection::OcuRevisionUpdated, this,
            [this](uchar changedPort, int revision) {
                if (changedPort == m_port)
                    Q_EMIT gotOcuRevision(revision);
            });

    if (config) {
        connect(config->notifier(), &ConfigurationUpdateNotifier::settingUpdated, this,
                &EmbeddedOutlet::_onSettingUpdated);
    }
    _onSettingUpdated(m_userMaxSetting.type(), stationSetting(m_userMaxSetting));

    m_assignmentDelayTimer.setInterval(AssignmentDelayMs);
    m_assignmentDelayTimer.setSingleShot(true);
    connect(&m_assignmentDelayTimer, &QTimer::timeout, this, &EmbeddedOutlet::_setNextCurrentLimit);
}

// The connection may be the sender of the signal being handled, so it goes at the next turn
// of the event loop.
EmbeddedOutlet::~EmbeddedOutlet()
{
    m_sampledMeterValuesTimer->disconnect(this);
    m_alignedMeterValuesTimer->disconnect(this);
    m_sampledMeterValuesTimer->setParent(nullptr);
    m_alignedMeterValuesTimer->setParent(nullptr);
    m_sampledMeterValuesTimer->deleteLater();
    m_alignedMeterValuesTimer->deleteLater();
    m_connection->deleteLater();
}

Setting EmbeddedOutlet::_perPort(Setting port1, Setting port2) const
{
    return m_port == 1 ? port1 : port2;
}

void EmbeddedOutlet::_readSettings()
{
    _determinePhaseOrder();

    if (m_port == 1 || m_port == 2) {
        const int fuse =
            stationSetting(_perPort(Setting::Outlet1Fuse, Setting::Outlet2Fuse)).toInt();
        setAssignmentLimitation(LIMIT_FUSE, fuse);
        m_connectorType =
            stationSetting(_perPort(Setting::Outlet1Connector, Setting::Outlet2Connector))
                .toConnectorType();
        m_plugLockEngine =
            stationSetting(_perPort(Setting::Outlet1PlugLockEngine, Setting::Outlet2PlugLockEngine))
                .toBool();
        m_keepCableLocked = stationSetting(_perPort(Setting::Outlet1KeepCableLocked,
                                                    Setting::Outlet2KeepCableLocked))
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
    PhaseList order{1, 2, 3};
    applyPhaseRotation(order, stationSetting(Setting::PhaseRotation).toPhaseRotation());
    applyPhaseRotation(order, stationSetting(_perPort(Setting::Outlet1EvsePhaseRotation,
                                                      Setting::Outlet2EvsePhaseRotation))
                                  .toPhaseRotation());
    m_meterPhaseOrder = order;

    applyPhaseRotation(order, stationSetting(_perPort(Setting::Outlet1ConnectorPhaseRotation,
                                                      Setting::Outlet2ConnectorPhaseRotation))
                                  .toPhaseRotation());
    m_connectionPhaseOrder = order;

    qCInfo(category()) << "_determinePhaseOrder"
                       << "energy meter connection phase order:"
                       << phaseOrderText(m_meterPhaseOrder);
    qCInfo(category()) << "_determinePhaseOrder"
                       << "phase connection phase order:" << phaseOrderText(m_connectionPhaseOrder);
}

QString EmbeddedOutlet::phaseOrderText(const QList<int>& phases)
{
    return QStringLiteral("%1,%2,%3")
        .arg(phaseName(phases.value(0, -1)), phaseName(phases.value(1, -1)),
             phaseName(phases.value(2, -1)));
}

qint64 EmbeddedOutlet::clockAlignedDelayMs(qint64 intervalMs, qint64 msSinceMidnight)
{
    if (intervalMs <= 0)
        return 0;
    if (msSinceMidnight < 0)
        return intervalMs;
    return intervalMs - (msSinceMidnight % intervalMs);
}

void EmbeddedOutlet::_onSettingUpdated(Setting::Type setting, SettingValue value)
{
    if (setting == m_userMaxSetting.type()) {
        if (const std::optional<int> amps = value.toOptionalInt())
            setAssignmentLimitation(LIMIT_USER_MAX, *amps);
        else
            removeAssignmentLimitation(LIMIT_USER_MAX);
        Q_EMIT scheduleStart();
    } else if (setting == m_userMinSetting.type()) {
        Q_EMIT scheduleStart();
    }
}

void EmbeddedOutlet::_handleActiveAlarmsChanged(int port, QList<Alarms::AlarmType> alarms)
{
    if (port != m_port)
        return;
    m_alarms = QSet<Alarms::AlarmType>(alarms.cbegin(), alarms.cend());
}

void EmbeddedOutlet::_setMac(QString mac)
{
    m_evMac = std::move(mac);
}

void EmbeddedOutlet::_setNextCurrentLimit()
{
    // Until the current assignment with its hold-off is in place, the outlet daemon gets the
    // lowest limit straight away.
    const int amps = effectiveLimit();
    if (amps == m_appliedCurrent)
        return;
    m_appliedCurrent = amps;
    m_connection->AssignCurrent(uchar(m_port), amps);
}

void EmbeddedOutlet::enable() {}

void EmbeddedOutlet::disable() {}

void EmbeddedOutlet::temporaryDisable(StopReason, int, bool) {}

void EmbeddedOutlet::temporaryEnable(int) {}

bool EmbeddedOutlet::isOperative()
{
    const QString entry = QStringLiteral("%1.").arg(m_port);
    const QStringList entries = stationSetting(Setting::Availability).toStringList();
    for (const QString& each : entries) {
        if (each.trimmed().startsWith(entry))
            return each.trimmed() == entry + QStringLiteral("Operative");
    }
    return true;
}

void EmbeddedOutlet::setInoperative() {}

bool EmbeddedOutlet::isInoperativeOrPending()
{
    return !isOperative() || m_availabilityTimer->isActive();
}

bool EmbeddedOutlet::isAvailabilityChangePending()
{
    return m_availabilityTimer->isActive();
}

bool EmbeddedOutlet::start()
{
    m_connection->StartOutlet(uchar(m_port));
    StationServices::instance().evseAuthorized(m_port);
    return true;
}

bool EmbeddedOutlet::suspend()
{
    setAssignmentLimitation(SUSPENDED);
    removeAssignmentLimitation(LIMIT_ASSIGNMENT);
    _setNextCurrentLimit();
    return true;
}

bool EmbeddedOutlet::setAssignedCurrent(int amps)
{
    setAssignmentLimitation(LIMIT_ASSIGNMENT, amps);
    removeAssignmentLimitation(SUSPENDED);
    _setNextCurrentLimit();
    return true;
}

bool EmbeddedOutlet::unlockConnector()
{
    m_connection->UnlockConnector(uchar(m_port));
    return true;
}

void EmbeddedOutlet::stop(StopReason) {}

void EmbeddedOutlet::pause()
{
    setAssignmentLimitation(SUSPENDED_MANUAL);
    _setNextCurrentLimit();
}

void EmbeddedOutlet::resume()
{
    removeAssignmentLimitation(SUSPENDED_MANUAL);
    _setNextCurrentLimit();
}

bool EmbeddedOutlet::setPhaseOutput(PhaseOutput output)
{
    m_connection->SetProperty(uchar(m_port), QStringLiteral("phaseoutput"),
                              static_cast<int>(output));
    return true;
}

Ocpp::StatusNotification EmbeddedOutlet::statusNotification()
{
    return {};
}

MeterValues EmbeddedOutlet::sampleMeterValues(ReadingContext)
{
    return {};
}

void EmbeddedOutlet::setClockAlignedDataInterval(int seconds)
{
    m_clockAlignedDataInterval = seconds;
    if (seconds == 0) {
        m_alignedMeterValuesTimer->stop();
        return;
    }
    const QTime now = QTime::currentTime();
    const qint64 sinceMidnight = now.isValid() ? now.msecsSinceStartOfDay() : -1;
    m_alignedMeterValuesTimer->start(
        int(clockAlignedDelayMs(qint64(seconds) * 1000, sinceMidnight)));
}

void EmbeddedOutlet::setMeterValueSampleInterval(int seconds)
{
    m_meterValueSampleInterval = seconds;
    m_sampledMeterValuesTimer->setInterval(seconds * 1000);
    if (seconds == 0)
        m_sampledMeterValuesTimer->stop();
    else if (m_session.isValid())
        m_sampledMeterValuesTimer->start();
}

int EmbeddedOutlet::minimumCurrent()
{
    const bool allPhases = usesPhase(1) && usesPhase(2) && usesPhase(3);
    return OutletLimits::minimumCurrent(m_connectorType, limit(LIMIT_FUSE),
                                        stationSetting(Setting::ZeReady).toBool(), allPhases,
                                        stationSetting(m_userMinSetting).toOptionalInt());
}

void EmbeddedOutlet::setProfileLimit(int amps)
{
    if (amps != limit(LIMIT_PROFILE))
        setAssignmentLimitation(LIMIT_PROFILE, amps);
}

bool EmbeddedOutlet::usesPhase(int phase)
{
    return m_meterPhaseOrder.contains(phase);
}

bool EmbeddedOutlet::canUsePhase(int phase)
{
    return usesPhase(phase);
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

void EmbeddedOutlet::setTemperatureLimit(const HwMon::Location&, int) {}

int EmbeddedOutlet::ocuTemperatureLimit()
{
    return limit(LIMIT_OCU_TEMPERATURE);
}

qint64 EmbeddedOutlet::secondsInState()
{
    return m_deratingElapsed.isValid() ? m_deratingElapsed.elapsed() / 1000 : 0;
}

int EmbeddedOutlet::port() const
{
    return m_port;
}

void EmbeddedOutlet::setDebugFlag(int) {}

bool EmbeddedOutlet::isThreePhase()
{
    return stationSetting(_perPort(Setting::Outlet1Phases, Setting::Outlet2Phases)).toInt() == 3;
}

ChargeState EmbeddedOutlet::chargeState() const
{
    return m_chargeState;
}

void EmbeddedOutlet::setChargeState(ChargeState state)
{
    if (state == m_chargeState)
        return;
    Q_EMIT outletStateChanged(m_port, state);
    m_startedChargingFromEvseReady =
        m_chargeState == ChargeState::EvReady && state == ChargeState::ActiveCharging;
    m_chargeState = state;
    m_chargeStateSince = std::chrono::steady_clock::now();
}

ChargeSession* EmbeddedOutlet::session()
{
    return &m_session;
}

void EmbeddedOutlet::handleMeterValues(const MeterValues&) {}

int EmbeddedOutlet::cpState()
{
    return static_cast<int>(m_connectorType);
}

void EmbeddedOutlet::setCpState(int state)
{
    m_connectorType = static_cast<ConnectorType>(state);
}

int EmbeddedOutlet::getAuthMode()
{
    if (m_port == 1)
        return stationSetting(Setting::Outlet1AuthMode).toInt();
    if (m_port == 2)
        return stationSetting(Setting::Outlet2AuthMode).toInt();
    qCCritical(category()) << "getAuthMode"
                           << "Invalid port";
    return DefaultAuthMode;
}

void EmbeddedOutlet::setFinalCost(double, QString, QString) {}

CostInformationTypes::FinalCost EmbeddedOutlet::finalCost()
{
    return m_finalCost;
}

void EmbeddedOutlet::clearFinalCost()
{
    m_finalCost = CostInformationTypes::FinalCost();
}

int EmbeddedOutlet::transactionId()
{
    return m_transactionId;
}

int EmbeddedOutlet::appliedCurrentLimit()
{
    return m_appliedCurrent;
}

int EmbeddedOutlet::fuseLimit()
{
    return limit(LIMIT_FUSE);
}

bool EmbeddedOutlet::hasAlarm(Alarms::AlarmType alarm)
{
    return m_alarms.contains(alarm);
}

QList<int> EmbeddedOutlet::phases()
{
    return m_connectionPhaseOrder;
}

std::optional<double> EmbeddedOutlet::currentImport()
{
    return std::nullopt;
}

EnergyMeter* EmbeddedOutlet::energyMeter()
{
    return nullptr;
}

std::shared_ptr<EnergyMeterSession> EmbeddedOutlet::energyMeterSession()
{
    return nullptr;
}

int EmbeddedOutlet::energyMeterCommunicationState()
{
    return 0;
}

double EmbeddedOutlet::current(int)
{
    return std::nan("");
}

double EmbeddedOutlet::currentExport(int)
{
    return std::nan("");
}

void EmbeddedOutlet::updateTransactionId(int id)
{
    m_transactionId = id;
    if (m_session.isValid())
        m_session.setOcppTransaction(id);
    else
        qCWarning(category()) << "updateTransactionId"
                              << "No session!";
}

void EmbeddedOutlet::updateSessionTag(IdToken) {}

bool EmbeddedOutlet::remoteStart(QString)
{
    return false;
}

void EmbeddedOutlet::raiseAlarm(Alarms::AlarmType alarm)
{
    m_connection->SetAlarmState(uchar(m_port), alarm, true);
}

void EmbeddedOutlet::clearAlarm(Alarms::AlarmType alarm)
{
    m_connection->SetAlarmState(uchar(m_port), alarm, false);
}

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

bool EmbeddedOutlet::reserveNow(int, QString, QDateTime, QString)
{
    return false;
}

bool EmbeddedOutlet::cancelReservation(int)
{
    return false;
}

bool EmbeddedOutlet::isReserved()
{
    return false;
}

std::shared_ptr<IdToken> EmbeddedOutlet::reservationToken()
{
    return m_reservationTag;
}

int EmbeddedOutlet::returnsZero()
{
    return 0;
}

void EmbeddedOutlet::_handleUnreasonableStartTime() {}

void EmbeddedOutlet::updateOutletsSession() {}

void EmbeddedOutlet::setLedDimmed(bool full)
{
    m_authorizationEnabled = full;
    const int brightness = stationSetting(Setting::LightIntensity).toInt();
    StationServices::instance().setOutletBrightness(m_port, full ? brightness : brightness / 2);
}

bool EmbeddedOutlet::ledBrightnessFlag()
{
    return m_authorizationEnabled;
}

int EmbeddedOutlet::firstPhase()
{
    return m_connectionPhaseOrder.value(0);
}

int EmbeddedOutlet::pendingTxProfile()
{
    return m_remoteStartProfilePending ? 1 : 0;
}

void EmbeddedOutlet::setPendingTxProfile(int pending)
{
    m_remoteStartProfilePending = pending != 0;
}

AlarmStatus* EmbeddedOutlet::alarmStatus()
{
    return nullptr;
}

OutletStateMachine* EmbeddedOutlet::stateMachine()
{
    return nullptr;
}

QString EmbeddedOutlet::evMacAddress()
{
    return m_evMac;
}
