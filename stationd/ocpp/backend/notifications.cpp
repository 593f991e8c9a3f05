// Status notifications, the firmware, diagnostics and security notifications, and the two
// load-balancing vendor notifications.
#include "centralsystem.h"

#include "logging.h"
#include "ocppwirenames.h"

namespace Ocpp {
namespace {
constexpr int InfoLength = 50;
constexpr int TechInfoLength = 255;

QString firmwareStatusText(int status)
{
    static const char* const Texts[] = {
        "Idle",       "Downloading", "Downloaded",        "DownloadFailed",
        "Installing", "Installed",   "InstallationFailed"};
    if (status < 0 || status >= int(std::size(Texts))) {
        qCCritical(lcBackendOcppJV16) << "_convertFirmwareStatus"
                                      << "Invalid conversion!";
        return QStringLiteral("N/A");
    }
    return QLatin1String(Texts[status]);
}

// The handler's own busy state 4 is Idle to the central system.
QString diagnosticsStatusText(int status)
{
    static const char* const Texts[] = {"Idle", "Uploading", "Uploaded", "UploadFailed", "Idle"};
    if (status < 0 || status >= int(std::size(Texts))) {
        qCCritical(lcBackendOcppJV16) << "_convertDiagnosticsStatus"
                                      << "Invalid conversion!";
        return QStringLiteral("N/A");
    }
    return QLatin1String(Texts[status]);
}

const char* const KnFirmwareStatuses[] = {
    "Downloaded",      "DownloadFailed",    "Downloading",   "Idle",     "HashMismatch",
    "MissingMetaData", "UnknownClientType", "InstallFailed", "Published"};
} // namespace

void CentralSystem::sendStatusNotification(const StatusNotification& notification)
{
    if (!isRegistered() || m_statusResyncPending) {
        qCDebug(lcBackendOcppJV16) << "sendStatusNotification"
                                   << "No backend available";
        return;
    }
    m_notificationQueue.queue(notification, false);
}

void CentralSystem::sendStatusNotificationForce(const StatusNotification& notification)
{
    if (!isRegistered()) {
        qCDebug(lcBackendOcppJV16) << "sendStatusNotificationForce"
                                   << "No backend available";
        return;
    }
    m_statusResyncPending = false;
    m_notificationQueue.queue(notification, true);
}

void CentralSystem::reSetMinimumStatusDuration()
{
    m_notificationQueue.reSetMinimumStatusDuration();
}

QJsonObject CentralSystem::_encodeStatusNotification(const StatusNotification& notification)
{
    QJsonObject payload{{QStringLiteral("connectorId"), notification.connectorId},
                        {QStringLiteral("status"), statusToString(notification.status)},
                        {QStringLiteral("errorCode"), errorCodeToString(notification.errorCode)}};
    if (!notification.vendorId.isEmpty())
        payload.insert(QStringLiteral("vendorId"), notification.vendorId);
    if (!notification.vendorErrorCode.isEmpty()) {
        _warnIfTooLong("vendorErrorCode", notification.vendorErrorCode, 50);
        payload.insert(QStringLiteral("vendorErrorCode"), notification.vendorErrorCode);
    }
    if (!notification.info.isEmpty()) {
        QString info = notification.info;
        if (info.size() > InfoLength) {
            qCWarning(lcBackendBase) << "_encodeStatusNotification"
                                     << "Info field exceeds 50 characters, truncating... (Info "
                                        "field is CiString50Type)";
            info.truncate(InfoLength);
        }
        payload.insert(QStringLiteral("info"), info);
    }
    // Optional: a time the outlet does not know is left out rather than sent empty.
    if (notification.timestamp.isValid())
        payload.insert(QStringLiteral("timestamp"), notification.timestamp.toString(Qt::ISODate));
    return payload;
}

void CentralSystem::_onStatusNotificationError(const QString& reason, const QString& uniqueId)
{
    qCCritical(lcBackendBase) << "_onStatusNotificationError";
    _onRequestError(reason);
    m_notificationQueue.transmissionFailure(uniqueId);
}

void CentralSystem::notifyFirmwareStatus(int state)
{
    if (!isRegistered()) {
        qCCritical(lcBackendOcppJV16) << "notifyFirmwareStatus"
                                      << "No backend available";
        return;
    }
    if (state < 0 || state > 6) {
        qCCritical(lcBackendOcppJV16) << "notifyFirmwareStatus"
                                      << "Unhandled notification!";
        return;
    }
    _queueMessage(Request::FirmwareStatusNotification,
                  {{QStringLiteral("status"), firmwareStatusText(state)}});
}

void CentralSystem::notifyDiagnosticsStatus(int state)
{
    if (!isRegistered()) {
        qCCritical(lcBackendOcppJV16) << "notifyDiagnosticsStatus"
                                      << "No backend available";
        return;
    }
    if (state < 0 || state > 4) {
        qCCritical(lcBackendOcppJV16) << "notifyDiagnosticsStatus"
                                      << "Unhandled notification!";
        return;
    }
    _queueMessage(Request::DiagnosticsStatusNotification,
                  {{QStringLiteral("status"), diagnosticsStatusText(state)}});
}

void CentralSystem::notifyKNFirmwareStatus(int state)
{
    if (!isRegistered()) {
        qCCritical(lcBackendOcppJV16) << "notifyKNFirmwareStatus"
                                      << "No backend available";
        return;
    }
    if (state < 0 || state >= int(std::size(KnFirmwareStatuses))) {
        qCCritical(lcBackendOcppJV16) << "notifyKNFirmwareStatus"
                                      << "Unhandled notification!";
        return;
    }
    _sendDataTransfer(
        KNFirmwareStatusNotification,
        QJsonObject{{QStringLiteral("status"), QLatin1String(KnFirmwareStatuses[state])}},
        WireNames::OrvexVendor);
}

// Like every other request, only while registered.
void CentralSystem::knClientStatusDataTransfer(const QStringList& status)
{
    if (!m_knClientStatusEnabled)
        return;
    if (!isRegistered()) {
        qCCritical(lcBackendOcppJV16) << "knClientStatusDataTransfer"
                                      << "No backend available";
        return;
    }
    _sendDataTransfer(
        KnClientStatus,
        QJsonObject{{QStringLiteral("KnLostClient"), QJsonArray::fromStringList(status)}},
        WireNames::OrvexVendor);
}

// Queued also while not registered: the queue sends only while accepted, so the events of an
// offline spell follow later, within its capacity.
void CentralSystem::sendSecurityEvent(QDateTime timestamp, QString type, QString techInfo)
{
    const QJsonObject payload{{QStringLiteral("timestamp"), timestamp.toString(Qt::ISODate)},
                              {QStringLiteral("type"), type},
                              {QStringLiteral("techInfo"), techInfo.left(TechInfoLength)}};
    if (!m_messageQueue.enqueue(payload))
        qCWarning(lcBackendOcppJV16) << "sendSecurityEvent"
                                     << "Message queue is full. Dropping security event";
}

void CentralSystem::_onSecurityEventNotificationError(const QString& reason)
{
    qCWarning(lcBackendBase).noquote() << "_onSecurityEventNotificationError"
                                       << "Security event not accepted" << reason;
    m_messageQueue.transmissionFailed();
}

} // namespace Ocpp
