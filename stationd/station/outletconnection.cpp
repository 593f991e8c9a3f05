/*
 * Turns each outlet operation into a D-Bus call to the outlet daemon's node manager and passes the
 * daemon's signals on as its own. Queries go through answer(), which waits for the reply, logs an
 * error and picks the value to return when none came. Commands check m_released first and then
 * either go straight to m_proxy or join one of the three retry queues. The constructor registers
 * the shared types, then makes the proxy, and only then connects signals and builds the queues,
 * since both of these need it.
 */
#include "outletconnection.h"

#include "busnames.h"
#include "dbusmanager.h"
#include "logging.h"
#include "peercalls.h"
#include "shareddbustypes.h"

#include "comorvexslavecontrollernodemanagerinterface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>
#include <QHash>

namespace {
// Values the daemon publishes, served from its last answer while it does not answer in time.
QHash<QString, QVariant>& lastAnswers()
{
    // One table for the whole process, so a newly made OutletConnection can serve what an earlier
    // one was told. A later answer under the same key replaces the entry; nothing here removes
    // one.
    static QHash<QString, QVariant> answers;
    return answers;
}

// keepAs names such a value; an empty name gets the result type's empty value on failure (an
// error reply's first argument is its message, which must not pass for a key or a signed file).
template <typename T>
T answer(const char* method, QDBusPendingReply<T> reply, const QString& keepAs = QString())
{
    QHash<QString, QVariant>& last = lastAnswers();
    if (PeerCalls::await(reply, BusNames::SlaveController)) {
        if (!keepAs.isEmpty())
            last.insert(keepAs, QVariant::fromValue(reply.value()));
        return reply.value();
    }
    // The wait can end with the reply still unfinished. error() would then be invalid, its type
    // neither NoReply nor Timeout, and the check below would return T() instead of the kept value,
    // so an unfinished reply must skip this block.
    if (reply.isFinished()) {
        const QDBusError error = reply.error();
        qCWarning(lcOutlet) << method << "Query failed:" << error.name() << error.message();
        // An absent daemon has nothing to publish; only a silent one is served from memory.
        if (error.type() != QDBusError::NoReply && error.type() != QDBusError::Timeout)
            return T();
    }
    // Without a key this is the end iterator, so a query that keeps nothing and a key that was
    // never answered both end in T(), which is 0 for the numbers.
    const auto entry = keepAs.isEmpty() ? last.cend() : last.constFind(keepAs);
    return entry != last.cend() ? entry->template value<T>() : T();
}

// Builds the key into lastAnswers() from method, port and, unless negative, detail: port 1 with
// type 0 gives "GetContactorCycleCount/1/0", port 2 without detail "GetTemperature/2". Two values
// sharing a key would overwrite each other.
QString published(const char* method, uchar port, int detail = -1)
{
    QString key = QLatin1String(method) + QLatin1Char('/') + QString::number(port);
    if (detail >= 0)
        key += QLatin1Char('/') + QString::number(detail);
    return key;
}
} // namespace

OutletConnection::OutletConnection(QObject* parent)
    : QObject(parent)
{
    // The alarm and meter-state signals can only be subscribed once their types are known.
    registerSharedDBusTypes();
    m_proxy = new ComOrvexSlavecontrollerNodemanagerInterface(
        BusNames::SlaveController, SlaveControllerPaths::NodeManager,
        DBusManager::instance().connection(), this);
    PeerCalls::bind(*m_proxy);

    using Proxy = ComOrvexSlavecontrollerNodemanagerInterface;
    // Signals are connected to signals, so the arguments arrive unchanged, and release() does not
    // hold them back.
    connect(m_proxy, &Proxy::ActiveAlarmsChanged, this, &OutletConnection::ActiveAlarmsChanged);
    // The one relay that changes the name: EvseStatusChanged leaves here as OutletUpdate.
    connect(m_proxy, &Proxy::EvseStatusChanged, this, &OutletConnection::OutletUpdate);
    connect(m_proxy, &Proxy::EvConnected, this, &OutletConnection::EvConnected);
    connect(m_proxy, &Proxy::EvDisConnected, this, &OutletConnection::EvDisConnected);
    connect(m_proxy, &Proxy::MeterError, this, &OutletConnection::MeterError);
    connect(m_proxy, &Proxy::MeterDetected, this, &OutletConnection::MeterDetected);
    connect(m_proxy, &Proxy::OcuRevisionUpdated, this, &OutletConnection::OcuRevisionUpdated);
    connect(m_proxy, &Proxy::EnergyMeterSessionStateChanged, this,
            &OutletConnection::EnergyMeterSessionStateChanged);
    connect(m_proxy, &Proxy::OpenChargeMeterFileReady, this,
            &OutletConnection::OpenChargeMeterFileReady);

    // The queue gets a function rather than a started call, because a pending call that has failed
    // cannot be sent again; a retry needs a new one.
    m_enableQueue = std::make_unique<QueuedDbusMethodExecutor<uchar>>(
        [this](uchar port) { return m_proxy->EnableOutlet(port); },
        QueuedDbusMethodExecutor<uchar>::DefaultRetryStepMs, QStringLiteral("EnableOutlet"));
    m_disableQueue = std::make_unique<QueuedDbusMethodExecutor<uchar>>(
        [this](uchar port) { return m_proxy->DisableOutlet(port); },
        QueuedDbusMethodExecutor<uchar>::DefaultRetryStepMs, QStringLiteral("DisableOutlet"));
    m_alarmStateQueue = std::make_unique<QueuedDbusMethodExecutor<uchar, Alarms::AlarmType, bool>>(
        [this](uchar port, Alarms::AlarmType alarm, bool state) {
            return m_proxy->SetAlarmState(port, alarm, state);
        },
        QueuedDbusMethodExecutor<uchar, Alarms::AlarmType, bool>::DefaultRetryStepMs,
        QStringLiteral("SetAlarmState"));
}

// The queues go first, with whatever they still hold; the proxy goes with the QObject.
OutletConnection::~OutletConnection() = default;

QList<Alarms::AlarmType> OutletConnection::GetActiveAlarms(uchar port)
{
    // No key is passed, so a failed query gives an empty list, which looks the same as an outlet
    // without alarms.
    return answer("GetActiveAlarms", m_proxy->GetActiveAlarms(port));
}

QVariantMap OutletConnection::GetControllerStatus(uchar port)
{
    return answer("GetControllerStatus", m_proxy->GetControllerStatus(port));
}

QVariantMap OutletConnection::GetProperties(uchar port)
{
    return answer("GetProperties", m_proxy->GetProperties(port));
}

QVariantMap OutletConnection::GetEvseStatus(uchar port)
{
    // Holds up the caller until the reply or the time-out; askEvseStatus() makes the same call
    // without that.
    return answer("GetEvseStatus", m_proxy->GetEvseStatus(port));
}

void OutletConnection::askEvseStatus(uchar port, QObject* context,
                                     std::function<void(const QVariantMap&)> answer)
{
    // context is both the watcher's parent and the receiver of the connection. When it is
    // destroyed, the watcher goes with it and the function is not run, so the function may use
    // context without checking it.
    auto* watcher = new QDBusPendingCallWatcher(m_proxy->GetEvseStatus(port), context);
    connect(watcher, &QDBusPendingCallWatcher::finished, context,
            [watcher, answer = std::move(answer)] {
                // Deletion is deferred because this runs inside the watcher's own finished signal.
                watcher->deleteLater();
                const QDBusPendingReply<QVariantMap> reply = *watcher;
                if (reply.isError())
                    qCWarning(lcOutlet)
                        << "askEvseStatus"
                        << "Query failed:" << reply.error().name() << reply.error().message();
                // answer is the caller's function here and hides the template of that name. It
                // runs on failure too, so a caller waiting for it is not left hanging.
                answer(reply.isError() ? QVariantMap() : reply.value());
            });
}

int OutletConnection::GetCableRating(uchar port)
{
    // Not kept under a key: a failure gives 0 rather than the rating of a cable that may have been
    // unplugged since.
    return answer("GetCableRating", m_proxy->GetCableRating(port));
}

int OutletConnection::GetContactorCycleCount(uchar port, uchar type)
{
    // The contactor type is part of the key, so each contactor of a port keeps its own last count.
    return answer("GetContactorCycleCount", m_proxy->GetContactorCycleCount(port, type),
                  published("GetContactorCycleCount", port, type));
}

QVariantMap OutletConnection::GetTemperature(uchar port)
{
    return answer("GetTemperature", m_proxy->GetTemperature(port),
                  published("GetTemperature", port));
}

QString OutletConnection::GetEmPublicKey(uchar port)
{
    return answer("GetEmPublicKey", m_proxy->GetEmPublicKey(port));
}

int OutletConnection::GetPhaseSequence(uchar port)
{
    return answer("GetPhaseSequence", m_proxy->GetPhaseSequence(port),
                  published("GetPhaseSequence", port));
}

void OutletConnection::Indicate(uchar port, IndicationType indication)
{
    // Checked before the log line, so a dropped indication is not logged as if it had been sent.
    if (m_released)
        return;
    qDebug() << "virtual void OutletConnection::Indicate(uchar, IndicationType)" << int(port)
             << static_cast<int>(indication);
    m_proxy->Indicate(port, static_cast<int>(indication));
}

void OutletConnection::LockConnector(uchar port)
{
    if (m_released)
        return;
    // The pending reply is discarded, here and in the other unqueued commands. Returning means
    // only that the call was handed over, not that the daemon has acted on it.
    m_proxy->LockConnector(port);
}

void OutletConnection::UnlockConnector(uchar port)
{
    if (m_released)
        return;
    m_proxy->UnlockConnector(port);
}

void OutletConnection::PauseOutlet(uchar port)
{
    if (m_released)
        return;
    m_proxy->PauseOutlet(port);
}

void OutletConnection::ResumeOutlet(uchar port)
{
    if (m_released)
        return;
    m_proxy->ResumeOutlet(port);
}

void OutletConnection::StopOutlet(uchar port)
{
    if (m_released)
        return;
    m_proxy->StopOutlet(port);
}

void OutletConnection::StartOutlet(uchar port)
{
    if (m_released)
        return;
    m_proxy->StartOutlet(port);
}

void OutletConnection::StartEnergyMeterSession(uchar port, QVariantMap parameters)
{
    if (m_released)
        return;
    m_proxy->StartEnergyMeterSession(port, parameters);
}

void OutletConnection::StopEnergyMeterSession(uchar port)
{
    if (m_released)
        return;
    m_proxy->StopEnergyMeterSession(port);
}

QString OutletConnection::GetOpenChargeMeterFile(uchar port)
{
    // An empty text can also mean that the call failed, so it does not prove that there is no
    // file.
    return answer("GetOpenChargeMeterFile", m_proxy->GetOpenChargeMeterFile(port));
}

void OutletConnection::AcknowledgeOpenChargeMeterFileReceived(uchar port)
{
    // After release() a file can still be fetched but no longer acknowledged.
    if (m_released)
        return;
    m_proxy->AcknowledgeOpenChargeMeterFileReceived(port);
}

void OutletConnection::AuthorizeOutlet(uchar port)
{
    if (m_released)
        return;
    m_proxy->AuthorizeOutlet(port);
}

void OutletConnection::DeAuthorizeOutlet(uchar port)
{
    if (m_released)
        return;
    m_proxy->DeAuthorizeOutlet(port);
}

void OutletConnection::AssignCurrent(uchar port, int ampacity)
{
    if (m_released)
        return;
    m_proxy->AssignCurrent(port, ampacity);
}

void OutletConnection::RenewAssignmentLease(uchar port, int timeout, int fallbackCurrent,
                                            int fallbackOutput)
{
    // Once released, no renewal goes out and the lease given last runs down in the daemon.
    if (m_released)
        return;
    m_proxy->RenewAssignmentLease(port, timeout, fallbackCurrent, fallbackOutput);
}

void OutletConnection::EnableOutlet(uchar port)
{
    if (m_released)
        return;
    // Returns before the daemon has taken the call; the queue sends and repeats it.
    m_enableQueue->enqueue(port);
}

void OutletConnection::DisableOutlet(uchar port)
{
    if (m_released)
        return;
    m_disableQueue->enqueue(port);
}

void OutletConnection::InvalidateOutlet(uchar port)
{
    if (m_released)
        return;
    qDebug() << "virtual void OutletConnection::InvalidateOutlet(uchar)";
    m_proxy->InvalidateOutlet(port);
}

void OutletConnection::SetLedIntensity(uchar intensity)
{
    if (m_released)
        return;
    m_proxy->SetLedIntensity(intensity);
}

void OutletConnection::SetProperty(uchar port, const QString& name, const QVariant& value)
{
    if (m_released)
        return;
    // The wrapper makes the value a D-Bus variant, so one method carries properties of different
    // types. The type inside travels along, so a double must be passed as a double.
    m_proxy->SetProperty(port, name, QDBusVariant(value));
}

void OutletConnection::SetAlarmState(uchar port, Alarms::AlarmType alarm, bool state)
{
    if (m_released)
        return;
    m_alarmStateQueue->enqueue(port, alarm, state);
}

void OutletConnection::release()
{
    // Nothing sets this back, and it holds for this instance only.
    m_released = true;
}

bool OutletConnection::isValid()
{
    // Independent of m_released, so it can be true while commands are being dropped.
    return m_proxy->isValid();
}

void OutletConnection::UnlockConnectorOnEVSideDisconnect(bool value)
{
    if (m_released)
        return;
    // Names no port, like SetLedIntensity(), so it cannot be set for one outlet alone.
    m_proxy->UnlockConnectorOnEVSideDisconnect(value);
}
