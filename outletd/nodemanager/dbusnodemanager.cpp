/*
 * Turns D-Bus calls for a port into calls on its ChargeController, energy meter or OCU driver, and
 * relays the controllers' signals to the bus. Currents and phase outputs pass through the
 * AssignmentLease, which may cap or hold them back. The sender of a lease renewal is watched on
 * the bus: when it leaves, the held leases lapse, and the first assignment from another sender
 * releases them. The RCD self-test is answered later, from a timer that polls the driver.
 */
#include "dbusnodemanager.h"

#include "assignmentlease.h"
#include "chargecontroller.h"
#include "cpstate.h"
#include "energymeter.h"
#include "itemperature.h"
#include "ocudriver.h"
#include "outletlogging.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaEnum>
#include <QPointer>
#include <QTimer>

#include <array>
#include <optional>

namespace {

using ChargeState = EvseManagerTypes::ChargeState;

// These texts only head log lines; no call is looked up by them.
constexpr char AuthorizeSignature[] = "void DbusNodeManager::AuthorizeOutlet(uchar)";
constexpr char DeAuthorizeSignature[] = "void DbusNodeManager::DeAuthorizeOutlet(uchar)";
constexpr char StartSignature[] = "void DbusNodeManager::StartOutlet(uchar)";
constexpr char EnableSignature[] = "void DbusNodeManager::EnableOutlet(uchar)";
constexpr char DisableSignature[] = "void DbusNodeManager::DisableOutlet(uchar)";
constexpr char InvalidateSignature[] = "void DbusNodeManager::InvalidateOutlet(uchar)";
constexpr char ResetSignature[] = "void DbusNodeManager::ResetOutlet(uchar)";
constexpr char WakeSignature[] = "void DbusNodeManager::WakeOutlet(uchar)";
constexpr char IndicateSignature[] = "void DbusNodeManager::Indicate(uchar, int)";
constexpr char CableRatingSignature[] = "int DbusNodeManager::GetCableRating(uchar)";
constexpr char RcdSelfTestSignature[] = "int DbusNodeManager::TriggerRCDSelfTest(uchar)";
constexpr char SetPropertySignature[] =
    "void DbusNodeManager::SetProperty(uchar, const QString&, const QDBusVariant&)";

// TriggerRCDSelfTest when no result can be had.
constexpr int RcdNoResult = 3;
// What the interface's currents and counts are kept in.
constexpr int MaxWord = 0xFFFF;
constexpr int MaxIndication = 7;
// The same limit as AssignmentLease::MaxFallbackOutput, so a fallback can't name an output that
// SetProperty() would refuse.
constexpr int MaxPhaseOutput = 4;
// Kinds 0 "Soft" and 1 "Hard".
constexpr int MaxContactorCycleType = 1;

// "a,b,c" with three decimal numbers of 0 to 255 each.
std::optional<std::array<quint8, 3>> parseConnections(const QString& text)
{
    // Empty parts are kept, so "1,2,3," gives four parts and is refused, and "1,,3" fails in
    // toInt() below.
    const QStringList parts = text.split(u',');
    if (parts.size() != 3)
        return std::nullopt;
    std::array<quint8, 3> numbers{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int number = parts[i].toInt(&ok, 10);
        // The range is checked before the cast to quint8, where 256 would turn into 0.
        if (!ok || number < 0 || number > 255)
            return std::nullopt;
        numbers[i] = quint8(number);
    }
    return numbers;
}

// A caller on the bus can send any integer as an alarm. valueToKey() gives null for a number that
// the enum doesn't declare.
bool knownAlarm(Alarms::AlarmType alarm)
{
    return QMetaEnum::fromType<Alarms::AlarmType>().valueToKey(int(alarm)) != nullptr;
}

} // namespace

// The controllers are held as plain pointers, shared with the lease, and have to outlive this
// object. Signals are relayed for the controllers in the list now; one added later would need its
// own _relaySignals().
DbusNodeManager::DbusNodeManager(const QList<ChargeController*>& controllers,
                                 const TemperatureProbes& probes, QObject* parent)
    : QObject(parent)
    , m_controllers(controllers)
    , m_lease(new AssignmentLease(controllers, this))
    , m_probes(probes)
    , m_ocuLookup(&ModbusOcu::getOcuForPort)
{
    for (ChargeController* controller : std::as_const(m_controllers))
        _relaySignals(controller);
}

// Signals whose arguments already fit are connected straight through. The lambdas narrow an int
// port to the uchar of the interface, or add the port captured here, as for EvConnected and
// ActiveAlarmsChanged.
void DbusNodeManager::_relaySignals(ChargeController* controller)
{
    const uchar port = uchar(controller->port());
    connect(controller, &ChargeController::OutletUpdate, this, &DbusNodeManager::EvseStatusChanged);
    connect(controller, &ChargeController::meterDetected, this, &DbusNodeManager::MeterDetected);
    connect(controller, &ChargeController::meterError, this,
            [this](int port, const QString& alarm) { Q_EMIT MeterError(uchar(port), alarm); });
    connect(controller, &ChargeController::EnergyMeterSessionStateChanged, this,
            [this](int port, EnergyMeterSessionTypes::EnergyMeterState state) {
                Q_EMIT EnergyMeterSessionStateChanged(uchar(port), state);
            });
    connect(controller, &ChargeController::OpenChargeMeterFileReady, this,
            &DbusNodeManager::OpenChargeMeterFileReady);
    connect(controller, &ChargeController::EvDetected, this,
            [this, port] { Q_EMIT EvConnected(port); });
    connect(controller, &ChargeController::DisconnectSignal, this,
            [this, port] { Q_EMIT EvDisConnected(port); });
    connect(&controller->alarmStatus(), &AlarmStatus::alarmsUpdated, this,
            [this, port, controller] {
                Q_EMIT ActiveAlarmsChanged(port, controller->alarmStatus().alarms());
            });
}

// To be called once for each OCU: a second call would add a second connection and relay each
// revision twice.
void DbusNodeManager::relayOcuRevision(ModbusOcu* ocu)
{
    // Emitted on the reader thread; the context object makes the relay queued.
    connect(ocu, &ModbusOcu::ocuRevisionUpdated, this,
            [this](int port, int revision) { Q_EMIT OcuRevisionUpdated(uchar(port), revision); });
}

// Returns null for an unknown port after logging it, so each caller has to check the result. Port
// 0 gets no special treatment here; Indicate() handles it before it looks anything up.
ChargeController* DbusNodeManager::_controller(uchar port) const
{
    for (ChargeController* controller : m_controllers) {
        if (controller->port() == port)
            return controller;
    }
    qCCritical(lcConfig) << "getOutletController"
                         << "Attempted to get outlet controller for non-existing port" << int(port)
                         << ", returning null pointer, expect havoc to break loose!";
    return nullptr;
}

// Adds a line that names the command to the one _controller() has already logged, so an unknown
// port shows up twice in the log.
ChargeController* DbusNodeManager::_controllerOrComplain(uchar port, const char* signature) const
{
    ChargeController* controller = _controller(port);
    if (!controller)
        qCritical() << signature << "No such port: " << int(port);
    return controller;
}

// sendErrorReply() needs a D-Bus call to answer; a caller in the process gets only the log line.
// Once the error is sent, QtDBus ignores what the slot returns, so a value returned after this
// matters only in the process.
void DbusNodeManager::_refuse(const QString& why)
{
    qWarning() << "DbusNodeManager"
               << "Refused:" << qUtf8Printable(why);
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, why);
}

// --- Queries ---------------------------------------------------------------------------------

QList<Alarms::AlarmType> DbusNodeManager::GetActiveAlarms(uchar port)
{
    ChargeController* controller = _controller(port);
    return controller ? controller->alarmStatus().alarms() : QList<Alarms::AlarmType>();
}

QVariantMap DbusNodeManager::GetControllerStatus(uchar)
{
    return {};
}

QString DbusNodeManager::GetEmPublicKey(uchar port)
{
    ChargeController* controller = _controller(port);
    // The same chain serves the other meter queries: an unknown port and a controller without a
    // meter both end in the empty answer.
    EnergyMeter* meter = controller ? controller->energyMeter() : nullptr;
    return meter ? meter->publicKey() : QString();
}

QString DbusNodeManager::GetOpenChargeMeterFile(uchar port)
{
    ChargeController* controller = _controller(port);
    EnergyMeter* meter = controller ? controller->energyMeter() : nullptr;
    return meter ? meter->openChargeMeterFile() : QString();
}

QVariantMap DbusNodeManager::GetProperties(uchar port)
{
    ChargeController* controller = _controller(port);
    if (!controller)
        return {};
    const std::array<quint8, 3> connections = controller->connections();
    // The connections go out in the form that SetProperty() parses, for example "1,2,3". The
    // current is cut to whole amperes, and 0 stands for one that isn't set.
    return {
        {QStringLiteral("connections"),
         QString::asprintf("%d,%d,%d", connections[0], connections[1], connections[2])},
        {QStringLiteral("availablecurrent"), int(controller->availableCurrent().value_or(0))},
        {QStringLiteral("port"), controller->port()},
        {QStringLiteral("connector-type"), int(controller->connectorType())},
    };
}

QVariantMap DbusNodeManager::GetEvseStatus(uchar port)
{
    ChargeController* controller = _controller(port);
    if (!controller)
        return {};
    QVariantMap status;
    // The meter's values go in first. insert() replaces an entry of the same key, so the
    // controller's own entries below win over a meter value with the same name.
    if (EnergyMeter* meter = controller->energyMeter()) {
        status.insert(QStringLiteral("info"), meter->info());
        status.insert(meter->meterValues());
    }
    const ChargeState state = controller->getChargeState();
    status.insert(QStringLiteral("charge_state"), int(state));
    status.insert(QStringLiteral("fuse_ok"), controller->fuseOk());
    status.insert(QStringLiteral("connector_type"), int(controller->connectorType()));
    status.insert(QStringLiteral("charge_state_str"), EvseManagerTypes::toString(state));
    status.insert(QStringLiteral("cp_state"), cpStateText(controller->cpState()));
    status.insert(QStringLiteral("ev_current_assignment"), int(controller->assignedCurrent()));
    return status;
}

QVariantMap DbusNodeManager::GetMeterHwInfo(uchar port)
{
    ChargeController* controller = _controller(port);
    EnergyMeter* meter = controller ? controller->energyMeter() : nullptr;
    if (!meter)
        return {};
    return {
        {QStringLiteral("id"), meter->id()},
        {QStringLiteral("serial"), meter->serial()},
        {QStringLiteral("measure_version"), meter->measureVersion()},
        {QStringLiteral("communication_version"), meter->communicationVersion()},
        {QStringLiteral("measure_revision"), meter->measureRevision()},
        {QStringLiteral("communication_revision"), meter->communicationRevision()},
    };
}

int DbusNodeManager::GetCableRating(uchar port)
{
    ChargeController* controller = _controller(port);
    if (!controller) {
        qCritical() << CableRatingSignature << "No such port" << int(port);
        return 0;
    }
    return controller->cableRating();
}

int DbusNodeManager::GetContactorCycleCount(uchar port, uchar type)
{
    // Checked before the driver is looked up, so a wrong type is refused on every port, with or
    // without an OCU.
    if (type > MaxContactorCycleType) {
        _refuse(QStringLiteral("contactor cycle count type %1 is not 0 or 1").arg(type));
        return 0;
    }
    // The lookup itself may be empty, so it is tested before the call. No lookup and no OCU for
    // the port both give 0.
    ModbusOcu* ocu = m_ocuLookup ? m_ocuLookup(port) : nullptr;
    return ocu ? ocu->contactorCycleCount(type) : 0;
}

QVariantMap DbusNodeManager::GetTemperature(uchar port)
{
    QVariantMap temperatures;
    // value() returns an empty map for a port without probes, so the answer is empty and nothing
    // is logged. The probe pointers are used unchecked and must not be null.
    const QMap<QString, ITemperature*> probes = m_probes.value(port);
    for (auto it = probes.cbegin(); it != probes.cend(); ++it)
        temperatures.insert(it.key(), it.value()->temperature());
    return temperatures;
}

int DbusNodeManager::GetPhaseSequence(uchar port)
{
    ChargeController* controller = _controller(port);
    EnergyMeter* meter = controller ? controller->energyMeter() : nullptr;
    return meter ? meter->phaseSequence() : 0;
}

// --- Signed metering -------------------------------------------------------------------------

void DbusNodeManager::InitEnergyMeterSession(uchar port, const QVariantMap& parameters)
{
    // The parameters go to the controller unread. In this and the next three commands an unknown
    // port leads to the log line of _controller(), but to no error reply.
    if (ChargeController* controller = _controller(port))
        controller->initEnergyMeterSession(parameters);
}

void DbusNodeManager::StartEnergyMeterSession(uchar port, const QVariantMap& parameters)
{
    if (ChargeController* controller = _controller(port))
        controller->startEnergyMeterSession(parameters);
}

void DbusNodeManager::StopEnergyMeterSession(uchar port)
{
    if (ChargeController* controller = _controller(port))
        controller->stopEnergyMeterSession();
}

void DbusNodeManager::AcknowledgeOpenChargeMeterFileReceived(uchar port)
{
    if (ChargeController* controller = _controller(port))
        controller->acknowledgeOpenChargeMeterFileReceived();
}

// --- Commands --------------------------------------------------------------------------------

void DbusNodeManager::SetProperty(uchar port, const QString& name, const QDBusVariant& value)
{
    // An unknown port ends the call before the value is looked at. Each property then checks its
    // own value and refuses a bad one with an error reply, before anything is changed on the
    // controller.
    ChargeController* controller = _controller(port);
    if (!controller)
        return;
    const QVariant inner = value.variant();
    if (name == u"connections") {
        const auto connections = parseConnections(inner.toString());
        if (!connections) {
            _refuse(QStringLiteral("connections need three numbers of 0 to 255: %1")
                        .arg(inner.toString()));
            return;
        }
        // All three numbers have been parsed by now, so the controller never gets a partly valid
        // set.
        controller->setConnections((*connections)[0], (*connections)[1], (*connections)[2]);
    } else if (name == u"availablecurrent") {
        bool ok = false;
        const double amperes = inner.toDouble(&ok);
        // Has to come before admitted(): if a new controller is calling, this releases the lapsed
        // leases. Otherwise its first assignment would still be capped at the old fallback.
        _noteAssigner();
        // Written as a negated range so that NaN is refused too, since each comparison with NaN is
        // false. The short circuit keeps assignCurrent() from being called with a value that
        // failed the first checks.
        if (!ok || !(amperes >= 0 && amperes <= MaxWord) ||
            !controller->assignCurrent(m_lease->admitted(port, amperes))) {
            _refuse(QStringLiteral("available current out of range: %1").arg(inner.toString()));
            return;
        }
        // Recorded only after the controller accepted the current, and without the cap. On a
        // lapsed lease with a fallback of 10 A, a request of 32 A assigns 10 A now, and the next
        // renewal assigns 32 A.
        m_lease->noteRequest(port, amperes);
    } else if (name == u"phaseoutput") {
        bool ok = false;
        const int phases = inner.toInt(&ok);
        if (!ok) {
            qCritical() << SetPropertySignature << "Invalid value: " << inner;
            _refuse(QStringLiteral("phase output is not an integer: %1").arg(inner.toString()));
            return;
        }
        if (phases < 0 || phases > MaxPhaseOutput) {
            _refuse(QStringLiteral("phase output out of range: %1").arg(phases));
            return;
        }
        // Before the check below for the same reason as with the current: a new controller's call
        // may end the lapse that would hold its phase output back.
        _noteAssigner();
        // The value was valid, so the caller gets a normal reply although nothing changes. The
        // request isn't recorded, unlike a current.
        if (!m_lease->admitsPhaseOutput(port)) {
            qCWarning(lcOutlet) << "SetProperty"
                                << "Port" << int(port)
                                << "keeps its fallback phase output until the lease is renewed";
            return;
        }
        controller->setPhaseOutput(phases);
    }
}

void DbusNodeManager::LockConnector(uchar) {}

void DbusNodeManager::UnlockConnector(uchar port)
{
    if (ChargeController* controller = _controller(port))
        controller->handleUnlockConnectorCommand();
}

void DbusNodeManager::PauseOutlet(uchar port)
{
    if (ChargeController* controller = _controller(port))
        controller->suspendCharging();
}

void DbusNodeManager::ResumeOutlet(uchar port)
{
    if (ChargeController* controller = _controller(port))
        controller->resumeCharging();
}

void DbusNodeManager::StopOutlet(uchar port)
{
    if (ChargeController* controller = _controller(port))
        controller->stopCharging();
}

// This and the commands below down to WakeOutlet() use _controllerOrComplain(), so the log names
// the command that came with an unknown port.
void DbusNodeManager::AuthorizeOutlet(uchar port)
{
    if (ChargeController* controller = _controllerOrComplain(port, AuthorizeSignature))
        controller->authorizeSession();
}

void DbusNodeManager::DeAuthorizeOutlet(uchar port)
{
    if (ChargeController* controller = _controllerOrComplain(port, DeAuthorizeSignature))
        controller->deAuthorizeSession();
}

void DbusNodeManager::StartOutlet(uchar port)
{
    if (ChargeController* controller = _controllerOrComplain(port, StartSignature))
        controller->startSession();
}

void DbusNodeManager::EnableOutlet(uchar port)
{
    qDebug() << EnableSignature << int(port);
    if (ChargeController* controller = _controllerOrComplain(port, EnableSignature))
        controller->enable();
}

void DbusNodeManager::DisableOutlet(uchar port)
{
    qDebug() << DisableSignature << int(port);
    if (ChargeController* controller = _controllerOrComplain(port, DisableSignature))
        controller->disable();
}

void DbusNodeManager::InvalidateOutlet(uchar port)
{
    qDebug() << InvalidateSignature << int(port);
    if (ChargeController* controller = _controllerOrComplain(port, InvalidateSignature))
        controller->invalidate();
}

void DbusNodeManager::ResetOutlet(uchar port)
{
    qInfo() << ResetSignature;
    if (ChargeController* controller = _controllerOrComplain(port, ResetSignature))
        controller->reset();
}

void DbusNodeManager::WakeOutlet(uchar port)
{
    qInfo() << WakeSignature;
    if (ChargeController* controller = _controllerOrComplain(port, WakeSignature))
        controller->wake(port);
}

// Takes the same path as the "availablecurrent" property, but with whole amperes. A negative value
// stays negative through admitted(), even on a lapsed lease, and so reaches the controller's own
// check.
void DbusNodeManager::AssignCurrent(uchar port, int ampacity)
{
    ChargeController* controller = _controller(port);
    if (!controller)
        return;
    // May release lapsed leases, so it has to run before admitted() applies their cap.
    _noteAssigner();
    // The controller refuses negative currents and cuts the rest to its fuse rating.
    if (ampacity > MaxWord || !controller->assignCurrent(m_lease->admitted(port, ampacity))) {
        _refuse(QStringLiteral("current out of range: %1").arg(ampacity));
        return;
    }
    // The uncapped value is kept for the renewal that follows a lapse; a refused one has returned
    // above and is not recorded.
    m_lease->noteRequest(port, ampacity);
}

void DbusNodeManager::RenewAssignmentLease(uchar port, int timeout, int fallbackcurrent,
                                           int fallbackoutput)
{
    // Comes first so that a call for an unknown port can't change which sender is watched.
    if (!_controller(port))
        return;
    // Has to run before renew(): for a new sender it forgets the old requests, which renew() would
    // otherwise assign again on a lapsed port. A caller in the process has no bus name to watch.
    if (calledFromDBus())
        _watchGiver(message().service());
    if (!m_lease->renew(port, std::chrono::milliseconds(timeout), fallbackcurrent, fallbackoutput))
        _refuse(QStringLiteral("lease out of range: %1 ms, %2 A, output %3")
                    .arg(timeout)
                    .arg(fallbackcurrent)
                    .arg(fallbackoutput));
}

// Makes service the current giver of leases. Only to be called while a D-Bus call is handled,
// because connection() is valid only then.
void DbusNodeManager::_watchGiver(const QString& service)
{
    // Cleared before the early return, since a renewal proves that the giver is there, whether its
    // name is new or not.
    m_giverGone = false;
    if (service == m_giver)
        return;
    // The leases themselves stay as they are; only the requests of the former giver are dropped.
    m_lease->forgetRequests();
    m_giver = service;
    // One watcher serves all later givers; the connection and the lambda are set up once, and only
    // the watched name changes.
    if (!m_giverWatch) {
        m_giverWatch = new QDBusServiceWatcher(this);
        m_giverWatch->setConnection(connection());
        m_giverWatch->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        // A controller that exits or is killed gives up its unique name at once; one that
        // hangs keeps it, and the lease's time-out catches that.
        connect(m_giverWatch, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& gone) {
                    // A notice about a former giver may still arrive after the change to a new
                    // one, and must not let the new one's leases lapse.
                    if (gone != m_giver)
                        return;
                    qCWarning(lcOutlet) << "DbusNodeManager"
                                        << "The station controller" << gone << "left the bus";
                    // Tells _noteAssigner() that the next assignment from another sender is a
                    // takeover.
                    m_giverGone = true;
                    m_lease->lapseAll();
                });
    }
    // Replaces the former set, so only the current giver is watched.
    m_giverWatch->setWatchedServices({service});
}

// Releases the leases when a new controller takes over. If ":1.20" gave the leases and has left,
// an assignment from ":1.31" releases them and applies uncapped. While the giver is still on the
// bus, assignments from other senders release nothing, and neither does a call from within the
// process.
void DbusNodeManager::_noteAssigner()
{
    // A controller started anew has no stale assignment: it takes the outlets over as it
    // assigns, and leases them again if it is part of a site.
    if (m_giverGone && calledFromDBus() && message().service() != m_giver) {
        // Cleared so that the takeover happens once; later assignments must not release leases
        // that the new controller has been granted since.
        m_giverGone = false;
        m_lease->releaseAll();
    }
}

void DbusNodeManager::Indicate(uchar port, int indication)
{
    qDebug() << IndicateSignature << int(port) << indication;
    // Port 0 stands for all outlets, so the list starts with every controller and is narrowed to
    // one for any other port.
    QList<ChargeController*> targets = m_controllers;
    if (port != 0) {
        ChargeController* controller = _controllerOrComplain(port, IndicateSignature);
        if (!controller)
            return;
        targets = {controller};
    }
    // Checked once before the loop, so that a bad value reaches none of the outlets instead of
    // some.
    if (indication < 0 || indication > MaxIndication) {
        _refuse(QStringLiteral("indication out of range: %1").arg(indication));
        return;
    }
    for (ChargeController* controller : std::as_const(targets))
        controller->indicate(indication);
}

void DbusNodeManager::SetLedIntensity(uchar LedIntensity)
{
    // Outlet 1's LED link sets the brightness of the whole station.
    if (ChargeController* controller = _controller(1))
        controller->setLedIntensity(LedIntensity);
}

void DbusNodeManager::UnlockConnectorOnEVSideDisconnect(bool value)
{
    for (ChargeController* controller : std::as_const(m_controllers))
        controller->setUnlockConnectorOnEvSideDisconnect(value);
}

void DbusNodeManager::SetAlarmState(uchar port, Alarms::AlarmType alarm, bool state)
{
    ChargeController* controller = _controller(port);
    if (!controller)
        return;
    // The enum value comes from the bus and may be any integer, so it is checked before the
    // controller gets it.
    if (!knownAlarm(alarm)) {
        _refuse(QStringLiteral("unknown alarm %1").arg(int(alarm)));
        return;
    }
    controller->setAlarmState(alarm, state);
}

// --- RCD self-test ---------------------------------------------------------------------------

int DbusNodeManager::TriggerRCDSelfTest(uchar port)
{
    ModbusOcu* ocu = m_ocuLookup ? m_ocuLookup(port) : nullptr;
    if (!ocu)
        return RcdNoResult;
    ocu->queueRCDSelfTest();
    if (calledFromDBus()) {
        // Keeps QtDBus from replying when this slot returns. The lambda holds copies of the
        // connection and the message, because the context they come from is valid only during the
        // call.
        setDelayedReply(true);
        _awaitRcdSelfTest(ocu, [bus = connection(), call = message()](int result) {
            bus.send(call.createReply(result));
        });
        // Not sent to the caller, since the reply is delayed; the lambda above sends the real
        // result.
        return RcdNoResult;
    }
    // A caller in the process waits in a loop of its own for the same answer.
    std::optional<int> result;
    QEventLoop loop;
    // The lambda refers to result and loop on this stack frame. That holds because the function
    // doesn't return before the answer has come.
    _awaitRcdSelfTest(ocu, [&](int answer) {
        result = answer;
        loop.quit();
    });
    // The answer may already have come during the call above. quit() has no effect on a loop that
    // isn't running yet, so exec() would then wait with nothing left to end it.
    if (!result)
        loop.exec();
    return *result;
}

// Returns -1 while the test is pending. The polling code takes any negative number as "not yet",
// so a real result must not be negative.
int DbusNodeManager::_rcdSelfTestResult(const ModbusOcu& ocu)
{
    // The driver puts the result in place before it drops the pending mark.
    return ocu.rcdSelfTestPending() ? -1 : int(ocu.rcdSelfTestResult());
}

// Calls answer once: with the result, or with RcdNoResult when the time is up or the driver is
// gone. The first check is made at once and can call answer before this method returns, so callers
// have to be ready for that.
void DbusNodeManager::_awaitRcdSelfTest(ModbusOcu* ocu, std::function<void(int)> answer)
{
    // On the machine's time, not the program clock: an in-process caller waits in a local loop
    // that a stepped clock would never end.
    QElapsedTimer clock;
    clock.start();
    auto* poll = new QTimer(this);
    // Polled, not waited for: the reader thread sets the result, the main loop keeps running.
    const auto check = [unit = QPointer<ModbusOcu>(ocu), clock, answer, poll] {
        // A lost driver gives RcdNoResult, which isn't negative, so unit is still set in the
        // time-out branch below where it is used unchecked.
        int result = unit ? _rcdSelfTestResult(*unit) : RcdNoResult;
        if (result < 0 && clock.elapsed() <= RcdSelfTestTimeoutMs)
            return false;
        if (result < 0) {
            unit->abortQueuedRCDSelfTest();
            qWarning() << RcdSelfTestSignature << "OCU RCD self test response timed out!";
            result = RcdNoResult;
        }
        // check() may be running inside this timer's own timeout signal, so the timer is deleted
        // only once control is back in the event loop.
        poll->deleteLater();
        answer(result);
        return true;
    };
    // A result already in place is answered at once.
    if (check())
        return;
    // The deletion is still outstanding when check() returns true; stopping the timer keeps
    // another tick from calling answer a second time.
    connect(poll, &QTimer::timeout, this, [check, poll] {
        if (check())
            poll->stop();
    });
    poll->start(RcdSelfTestPollMs);
}
