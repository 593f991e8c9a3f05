// Registration by BootNotification, the heartbeat and the adoption of the central system's
// clock.
#include "centralsystem.h"

#include "dbusmanager.h"
#include "logging.h"
#include "ocppsetting.h"
#include "ocpptimings.h"
#include "sysmanagercalls.h"
#include "timeutil.h"
#include "wsclient.h"

#include "comorvexsysmanagersiminterface.h"

namespace Ocpp {
namespace {
const QString Modem = QStringLiteral("modem");

// Empty, or the bus error text the system manager answers with before the SIM is read.
QString simValue(const char* property)
{
    const QString value =
        readSysManagerProperty(DBusManager::instance().sim(), QLatin1String(property)).toString();
    return value.contains(QLatin1String("was not provided by any")) ? QString() : value;
}

QString text(Setting::Type type)
{
    return setting(type).toString();
}

// A strict central system refuses a boot with a field beyond its schema's length.
QString limited(const char* field, QString value, int maximum)
{
    if (value.size() > maximum) {
        qCWarning(lcBackendBase) << "_createBootNotificationPayload" << field << "is longer than"
                                 << maximum << "characters, cut:" << value;
        value.truncate(maximum);
    }
    return value;
}
} // namespace

void CentralSystem::sendBootNotification()
{
    if (!m_client || !m_client->isConnected()) {
        _onBootNotificationError(QStringLiteral("WEBSOCKET NOT READY"));
        return;
    }
    if (m_status == OnlineAccepted) {
        qCDebug(lcBackendBase) << "Already registered, skipping.";
        return;
    }
    const bool withModem = text(Setting::Wan) == Modem;
    bool simMissing = false;
    const QJsonObject payload = _createBootNotificationPayload(withModem, &simMissing);
    if (simMissing) {
        m_bootTimer->start(OcppTimings::current().bootSimRetryMs);
        return;
    }
    _queueMessage(Request::BootNotification, payload);
}

QJsonObject CentralSystem::_createBootNotificationPayload(bool withModem, bool* simMissing) const
{
    QString model = text(Setting::ChargingStationModel);
    model.replace(QLatin1String("Halvern"), QLatin1String("HV"));
    const QString version = text(Setting::ChargingStationModelVersion);
    if (version != QLatin1String("N/A"))
        model += QLatin1Char(' ') + version;
    QString serial = text(Setting::SystemProductSerial);
    if (serial.isEmpty())
        serial = text(Setting::SerialNo);

    QJsonObject payload{
        {QStringLiteral("chargePointVendor"),
         limited("chargePointVendor", text(Setting::ChargingStationVendor), 20)},
        {QStringLiteral("chargePointModel"), limited("chargePointModel", model, 20)}};
    if (!serial.isEmpty()) {
        payload.insert(QStringLiteral("chargePointSerialNumber"),
                       limited("chargePointSerialNumber", serial, 25));
        payload.insert(QStringLiteral("chargeBoxSerialNumber"),
                       limited("chargeBoxSerialNumber", serial, 25));
    }
    const QString firmware = text(Setting::FirmwareVersion);
    if (!firmware.isEmpty())
        payload.insert(QStringLiteral("firmwareVersion"), limited("firmwareVersion", firmware, 50));

    *simMissing = false;
    if (withModem) {
        const QString imsi = simValue("Imsi");
        const QString iccid = simValue("UsimId");
        if (imsi.isEmpty()) {
            qCDebug(lcBackendBase) << "_createBootNotificationRequest"
                                   << "Modem SIM IMSI has not yet been set.";
            qCCritical(lcBackendBase) << "Delaying the BootNotification.req due to lack of IMSI";
            *simMissing = true;
        } else {
            payload.insert(QStringLiteral("imsi"), limited("imsi", imsi, 20));
        }
        if (iccid.isEmpty()) {
            qCDebug(lcBackendBase) << "_createBootNotificationRequest"
                                   << "Modem SIM ICCID has not yet been set.";
            qCCritical(lcBackendBase) << "Delaying the BootNotification.req due to lack of ICCID";
            *simMissing = true;
        } else {
            payload.insert(QStringLiteral("iccid"), limited("iccid", iccid, 20));
        }
    }
    return payload;
}

void CentralSystem::_decodeBootNotificationResponse(const QJsonObject& payload)
{
    const QJsonValue intervalValue = payload.value(QLatin1String("interval"));
    const int interval = intervalValue.isDouble() ? intervalValue.toInt() : 0;
    const QDateTime time = QDateTime::fromString(
        payload.value(QLatin1String("currentTime")).toString(), Qt::ISODateWithMs);
    const QString status = payload.value(QLatin1String("status")).toString();
    if (time.isValid() && !status.isEmpty())
        onBootNotificationResponse(status, interval, time);
    else
        _onBootNotificationError(QStringLiteral("FAILED DECODING"));
}

void CentralSystem::onBootNotificationResponse(const QString& status, int interval,
                                               const QDateTime& time)
{
    qCInfo(lcBackendBase) << "onBootNotificationResponse" << status << interval;
    if (interval == 0)
        interval = 60;
    syncTimeWithBackend(time);
    const int second = OcppTimings::current().intervalSecondMs;
    if (status == QLatin1String("Accepted")) {
        qCDebug(lcBackendBase) << "onBootNotificationResponse"
                               << "Accepted by backend!";
        updateBackendStatus(OnlineAccepted);
        m_bootTimer->stop();
        emit startNewHeartbeat(interval);
    } else if (status == QLatin1String("Rejected")) {
        qCDebug(lcBackendBase) << "onBootNotificationResponse"
                               << "Rejected by backend";
        updateBackendStatus(Rejected);
        m_bootTimer->start(interval * second);
    } else if (status == QLatin1String("Pending")) {
        qCDebug(lcBackendBase) << "onBootNotificationResponse"
                               << "Pending by backend";
        updateBackendStatus(Pending);
        m_bootTimer->start(interval * second);
    } else {
        qCCritical(lcBackendBase) << "onBootNotificationResponse"
                                  << "unhandled rejection by portal! Status:" << status;
        updateBackendStatus(Unknown);
        m_bootTimer->start(60 * second);
    }
}

void CentralSystem::_onBootNotificationError(const QString& reason)
{
    qCCritical(lcBackendBase).noquote() << "_onBootNotificationError"
                                        << "Bootnotification error" << reason;
    if (m_bootTimer)
        m_bootTimer->start(60 * OcppTimings::current().intervalSecondMs);
    _onRequestError(reason);
}

void CentralSystem::sendHeartbeat()
{
    if (!isRegistered()) {
        qCCritical(lcBackendOcppJV16) << "sendHeartbeat"
                                      << "No backend available";
        return;
    }
    _queueMessage(Request::Heartbeat, QJsonObject());
}

void CentralSystem::_handleHeartbeatResponse(const QJsonObject& payload)
{
    syncTimeWithBackend(QDateTime::fromString(
        payload.value(QLatin1String("currentTime")).toString(), Qt::ISODateWithMs));
}

// An empty source list counts as ntp: the clock is left to the system.
void CentralSystem::syncTimeWithBackend(const QDateTime& time)
{
    const QStringList sources = setting(Setting::TimeSource)
                                    .toStringList()
                                    .join(QLatin1Char(','))
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString first = sources.isEmpty() ? QString() : sources.first().trimmed().toLower();
    if (first != QLatin1String("heartbeat")) {
        emit timeChanged(0);
        return;
    }
    if (!time.isValid()) {
        qCCritical(lcBackendBase) << "syncTimeWithBackend"
                                  << "Invalid time from CentralSystem!";
        return;
    }
    emit timeChanged(TimeUtil::setSystemTime(time));
}

} // namespace Ocpp
