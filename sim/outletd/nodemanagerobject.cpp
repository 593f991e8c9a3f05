/*
 * Answers the outlet calls for ports numbered from 1. Each slot records its call; the queries with
 * something to tell then test the port and read either a preset named by key and port or the state
 * kept for that port. AssignCurrent, SetAlarmState and SetProperty change that state, and
 * GetActiveAlarms, GetEvseStatus and GetProperties report it. The other commands change nothing,
 * so starting or pausing an outlet leaves its charge state as it is until the ChargeState preset
 * is changed.
 */
#include "nodemanagerobject.h"

#include "busnames.h"
#include "evsemanagertypes.h"

#include "comorvexslavecontrollernodemanageradaptor.h"

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Outlet");
// Presets exist for this many ports; a station made larger answers 0 and empty texts beyond.
constexpr int PresetPorts = 4;
constexpr int DefaultOutlets = 2;

// The letter of a control-pilot state as GetEvseStatus writes it.
QString cpLetter(int state)
{
    static const char* const Letters[] = {"A", "B", "C", "D", "E", "F", "X"};
    // The bound goes with the table above, seven letters at 0 to 6: state 1 gives "B", while -1
    // and 7 give "invalid" instead of reading outside the array.
    if (state < 0 || state > 6)
        return QStringLiteral("invalid");
    return QString::fromLatin1(Letters[state]);
}
} // namespace

NodeManagerObject::NodeManagerObject(QObject* parent)
    : SimObject(parent)
{
    new NodemanagerAdaptor(this);
    // Declared on the node manager's own interface, unlike the presets per port, because it also
    // backs the outletcontrollers property.
    declareProperty(SlaveControllerInterfaces::NodeManager, QStringLiteral("outletcontrollers"),
                    DefaultOutlets);
    // Four ports get presets although two outlets exist at first, so a test can raise the count to
    // 4 and find values for the new ports.
    for (int port = 1; port <= PresetPorts; ++port) {
        // Joins key and port, "CableRating" and 3 giving "CableRating3"; _preset must build the
        // same name.
        const auto name = [port](const char* key) {
            return QString::fromLatin1(key) + QString::number(port);
        };
        declareProperty(PresetInterface, name("CableRating"), 32);
        // The enums are stored as plain ints, since the queries take them out with toInt.
        declareProperty(PresetInterface, name("ConnectorType"),
                        int(EvseManagerTypes::ConnectorType::MennekesOutlet));
        declareProperty(PresetInterface, name("ChargeState"),
                        int(EvseManagerTypes::ChargeState::Available));
        declareProperty(PresetInterface, name("CpState"), 0);
        declareProperty(PresetInterface, name("PhaseSequence"), 1);
        declareProperty(PresetInterface, name("EmPublicKey"), QString());
        declareProperty(PresetInterface, name("OpenChargeMeterFile"),
                        QStringLiteral("No open charge meter file content exist"));
        // GetTemperature answers this map whole, so a preset that leaves out a key leaves it out
        // of the answer as well.
        declareProperty(PresetInterface, name("Temperature"),
                        QVariantMap{{QStringLiteral("ocu"), 25.0},
                                    {QStringLiteral("fuse"), 25.0},
                                    {QStringLiteral("energymeter"), 25.0}});
        declareProperty(PresetInterface, name("ContactorCycleCountSoft"), 0);
        declareProperty(PresetInterface, name("ContactorCycleCountHard"), 0);
        declareProperty(PresetInterface, name("RcdSelfTestResult"), 0);
    }
}

int NodeManagerObject::outletcontrollers() const
{
    return readProperty(SlaveControllerInterfaces::NodeManager, QStringLiteral("outletcontrollers"))
        .toInt();
}

// With 2 outlets, ports 1 and 2 exist while 0 and 3 do not. The count is read on each call, so a
// test can add or remove outlets at any time; a count of 0 leaves no port at all.
bool NodeManagerObject::_exists(uchar port) const
{
    const int outlets =
        presetValue(SlaveControllerInterfaces::NodeManager, QStringLiteral("outletcontrollers"))
            .toInt();
    return port >= 1 && port <= outlets;
}

// Callers have tested the port with _exists and convert the result themselves; an invalid variant
// becomes 0 through toInt and an empty text through toString.
QVariant NodeManagerObject::_preset(const char* name, uchar port) const
{
    return presetValue(PresetInterface, QString::fromLatin1(name) + QString::number(port));
}

// The map adds an entry at the first access, with no alarms, a current of 0 and connections 0,0,0.
// Callers test _exists first, which keeps unknown ports out of the map. Entries are not removed
// when the outlet count falls, so a port that returns still has its old state.
NodeManagerObject::OutletState& NodeManagerObject::_state(uchar port)
{
    return m_outlets[port];
}

void NodeManagerObject::AcknowledgeOpenChargeMeterFileReceived(uchar)
{
    recordCall();
}

void NodeManagerObject::AssignCurrent(uchar port, int ampacity)
{
    recordCall();
    // The cast keeps the low 16 bits: 16 stays 16, while 65536 is stored as 0.
    if (_exists(port))
        _state(port).availableCurrent = quint16(ampacity);
}

// Recorded only: the stand-in has no outlet to lower.
void NodeManagerObject::RenewAssignmentLease(uchar, int, int, int)
{
    recordCall();
}

// The port is not looked at, so a call for an unknown port is recorded just the same.
void NodeManagerObject::AuthorizeOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::DeAuthorizeOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::DisableOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::EnableOutlet(uchar)
{
    recordCall();
}

QList<Alarms::AlarmType> NodeManagerObject::GetActiveAlarms(uchar port)
{
    recordCall();
    if (!_exists(port))
        return {};
    // Alarms come in the order they were set; one that is cleared and set again moves to the end.
    return _state(port).alarms;
}

int NodeManagerObject::GetCableRating(uchar port)
{
    recordCall();
    return _exists(port) ? _preset("CableRating", port).toInt() : 0;
}

int NodeManagerObject::GetContactorCycleCount(uchar port, uchar type)
{
    recordCall();
    // Type 0 is the soft count and type 1 the hard one; higher types get 0, like an unknown port.
    if (!_exists(port) || type > 1)
        return 0;
    return _preset(type == 0 ? "ContactorCycleCountSoft" : "ContactorCycleCountHard", port).toInt();
}

// The map is empty for known and unknown ports alike, as in GetMeterHwInfo.
QVariantMap NodeManagerObject::GetControllerStatus(uchar)
{
    recordCall();
    return {};
}

QString NodeManagerObject::GetEmPublicKey(uchar port)
{
    recordCall();
    return _exists(port) ? _preset("EmPublicKey", port).toString() : QString();
}

QVariantMap NodeManagerObject::GetEvseStatus(uchar port)
{
    recordCall();
    if (!_exists(port))
        return {};
    // An outlet without a meter: only the controller's keys.
    const OutletState& state = _state(port);
    const auto chargeState =
        static_cast<EvseManagerTypes::ChargeState>(_preset("ChargeState", port).toInt());
    // "fuse_ok" follows the alarm list: setting the Fuse alarm through SetAlarmState makes it
    // false and clearing that alarm makes it true again. "ev_current_assignment" is the current
    // last stored by AssignCurrent or by SetProperty.
    return {
        {QStringLiteral("charge_state"), int(chargeState)},
        {QStringLiteral("fuse_ok"), !state.alarms.contains(Alarms::AlarmType::Fuse)},
        {QStringLiteral("connector_type"), _preset("ConnectorType", port).toInt()},
        {QStringLiteral("charge_state_str"), EvseManagerTypes::toString(chargeState)},
        {QStringLiteral("cp_state"), cpLetter(_preset("CpState", port).toInt())},
        {QStringLiteral("ev_current_assignment"), int(state.availableCurrent)},
    };
}

QVariantMap NodeManagerObject::GetMeterHwInfo(uchar)
{
    recordCall();
    return {};
}

QString NodeManagerObject::GetOpenChargeMeterFile(uchar port)
{
    recordCall();
    // By default an existing port answers the text saying that there is no open file, and only an
    // unknown port answers an empty one.
    return _exists(port) ? _preset("OpenChargeMeterFile", port).toString() : QString();
}

int NodeManagerObject::GetPhaseSequence(uchar port)
{
    recordCall();
    return _exists(port) ? _preset("PhaseSequence", port).toInt() : 0;
}

QVariantMap NodeManagerObject::GetProperties(uchar port)
{
    recordCall();
    if (!_exists(port))
        return {};
    const OutletState& state = _state(port);
    // "connections" is written in the form SetProperty reads, three numbers joined by commas such
    // as "1,2,3".
    return {
        {QStringLiteral("connections"), QStringLiteral("%1,%2,%3")
                                            .arg(state.connections[0])
                                            .arg(state.connections[1])
                                            .arg(state.connections[2])},
        {QStringLiteral("availablecurrent"), int(state.availableCurrent)},
        {QStringLiteral("port"), int(port)},
        {QStringLiteral("connector-type"), _preset("ConnectorType", port).toInt()},
    };
}

QVariantMap NodeManagerObject::GetTemperature(uchar port)
{
    recordCall();
    return _exists(port) ? _preset("Temperature", port).toMap() : QVariantMap();
}

void NodeManagerObject::Indicate(uchar, int)
{
    recordCall();
}

void NodeManagerObject::InitEnergyMeterSession(uchar, const QVariantMap&)
{
    recordCall();
}

void NodeManagerObject::InvalidateOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::LockConnector(uchar)
{
    recordCall();
}

void NodeManagerObject::PauseOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::ResetOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::ResumeOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::SetAlarmState(uchar port, Alarms::AlarmType alarm, bool state)
{
    recordCall();
    if (!_exists(port))
        return;
    // Like the daemon's alarm set: announced only when the list changes.
    QList<Alarms::AlarmType>& alarms = _state(port).alarms;
    // Equal means the wanted state already holds: the alarm is set and listed, or cleared and not
    // listed. Leaving here also keeps an alarm from being listed twice.
    if (state == alarms.contains(alarm))
        return;
    if (state)
        alarms.append(alarm);
    else
        alarms.removeAll(alarm);
    // Sent after the change and with the full list, so clearing the last alarm sends an empty one.
    emit ActiveAlarmsChanged(port, alarms);
}

void NodeManagerObject::SetLedIntensity(uchar)
{
    recordCall();
}

// Names other than "connections" and "availablecurrent" are recorded without effect, and
// PropertyChanged is not emitted for any name.
void NodeManagerObject::SetProperty(uchar port, const QString& name, const QDBusVariant& value)
{
    recordCall();
    if (!_exists(port))
        return;
    OutletState& state = _state(port);
    const QVariant inner = value.variant();
    if (name == QLatin1String("connections")) {
        const QStringList parts = inner.toString().split(QLatin1Char(','));
        // "1,2,3" sets 1, 2 and 3, whereas "1,2" sets all three to 0. The size is tested before
        // parts[i] is read, as a shorter list has no such element. A part that is not a number
        // becomes 0.
        for (int i = 0; i < 3; ++i)
            state.connections[i] = parts.size() == 3 ? quint8(parts[i].toInt()) : 0;
    } else if (name == QLatin1String("availablecurrent")) {
        state.availableCurrent = quint16(inner.toInt());
    }
}

// The parameters are not kept and no EnergyMeterSessionStateChanged is emitted from here.
void NodeManagerObject::StartEnergyMeterSession(uchar, const QVariantMap&)
{
    recordCall();
}

void NodeManagerObject::StartOutlet(uchar)
{
    recordCall();
}

void NodeManagerObject::StopEnergyMeterSession(uchar)
{
    recordCall();
}

void NodeManagerObject::StopOutlet(uchar)
{
    recordCall();
}

// No test runs: the preset result is returned at once, 0 unless changed.
int NodeManagerObject::TriggerRCDSelfTest(uchar port)
{
    recordCall();
    return _exists(port) ? _preset("RcdSelfTestResult", port).toInt() : 0;
}

void NodeManagerObject::UnlockConnector(uchar)
{
    recordCall();
}

void NodeManagerObject::UnlockConnectorOnEVSideDisconnect(bool)
{
    recordCall();
}

void NodeManagerObject::WakeOutlet(uchar)
{
    recordCall();
}
