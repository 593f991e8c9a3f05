// The firmware and diagnostics calls: both hand the work to their service and answer at once.
#include "chargepoint16.h"

#include "curltransfer.h"
#include "diagnosticshandler.h"
#include "firmwareupgrade.h"
#include "logging.h"
#include "ocppfields.h"

namespace Ocpp {
namespace {
// Only a download or upload location of a known scheme is handed on; a local path from the
// central system would install or read a file of the station itself.
bool isRemoteLocation(const char* handler, const QString& location)
{
    if (CurlTransfer::isNetworkLocation(location))
        return true;
    qCWarning(lcBackendOcppJV16) << handler << "Refusing location"
                                 << CurlTransfer::printable(location);
    return false;
}

int intOr(const QJsonObject& payload, const char* key, int fallback)
{
    return payload.contains(QLatin1String(key)) ? getInt(payload, QLatin1String(key)) : fallback;
}

QDateTime dateTimeOrNone(const QJsonObject& payload, const char* key)
{
    return payload.contains(QLatin1String(key)) ? getDateTime(payload, QLatin1String(key))
                                                : QDateTime();
}
} // namespace

QJsonObject ChargePoint16::_handleUpdateFirmware(QJsonObject payload)
{
    requireField(payload, QStringLiteral("location"));
    requireField(payload, QStringLiteral("retrieveDate"));
    const QString location = getUri(payload, QStringLiteral("location"));
    const QDateTime retrieveDate = getDateTime(payload, QStringLiteral("retrieveDate"));
    const int retries = intOr(payload, "retries", 3);
    const int retryInterval = intOr(payload, "retryInterval", 30);
    if (!isRemoteLocation("_handleUpdateFirmware", location))
        return {};
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    // The running upgrade keeps its own retrieve date and retries.
    if (upgrade.state() != FirmwareUpgrade::Idle) {
        qCInfo(lcBackendOcppJV16) << "_handleUpdateFirmware"
                                  << "Upgrade running, refusing the new request";
        return {};
    }
    upgrade.resetRequest();
    if (retrieveDate.isValid())
        upgrade.setRetrieveDate(retrieveDate);
    if (retries != 0)
        upgrade.setRetries(retries);
    if (retryInterval != 0)
        upgrade.setRetryInterval(retryInterval);
    upgrade.upgradeFirmware(location);
    return {};
}

QJsonObject ChargePoint16::_handleGetDiagnostics(QJsonObject payload)
{
    requireField(payload, QStringLiteral("location"));
    const QString location = getUri(payload, QStringLiteral("location"));
    const int retries = intOr(payload, "retries", 3);
    const int retryInterval = intOr(payload, "retryInterval", 30);
    const QDateTime startTime = dateTimeOrNone(payload, "startTime");
    const QDateTime stopTime = dateTimeOrNone(payload, "stopTime");
    if (!isRemoteLocation("_handleGetDiagnostics", location))
        return {};
    DiagnosticsHandler& diagnostics = DiagnosticsHandler::instance();
    // Assembling or uploading: the running request stays as it is and no new file comes.
    if (diagnostics.state() != DiagnosticsHandler::Idle) {
        qCInfo(lcBackendOcppJV16) << "_handleGetDiagnostics"
                                  << "Already processing a GetDiagnostics, thus rejecting the new "
                                     "one";
        return {};
    }
    diagnostics.resetRequest();
    diagnostics.setRetries(retries);
    diagnostics.setRetryInterval(retryInterval);
    diagnostics.setStartTime(startTime);
    diagnostics.setStopTime(stopTime);
    diagnostics.handleDiagRequest(location);
    return {{QStringLiteral("fileName"), diagnostics.fileName()}};
}

} // namespace Ocpp
