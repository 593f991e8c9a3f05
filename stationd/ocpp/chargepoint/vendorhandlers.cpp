// The vendor data transfers: the load-balancing installation file and tree, the local list as
// a whole, the client status, the import-limit reset and the transaction costs.
#include "chargepoint16.h"

#include "authorizationhandler.h"
#include "chargesession.h"
#include "embeddedstation.h"
#include "fileutil.h"
#include "idtoken.h"
#include "knutil.h"
#include "logging.h"
#include "ocppfields.h"
#include "ocppsetting.h"
#include "ocppwirenames.h"
#include "outlet.h"
#include "runningcostinfo.h"
#include "stationpaths.h"
#include "textutil.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace Ocpp {
namespace {
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject accepted()
{
    return {{QStringLiteral("status"), QStringLiteral("Accepted")}};
}

QJsonObject accepted(const QJsonObject& data)
{
    return {{QStringLiteral("status"), QStringLiteral("Accepted")},
            {QStringLiteral("data"), compact(data)}};
}

// The load-balancing installation.
QString kirnetFile()
{
    return StationPaths::configDir() + QStringLiteral("/kirnet.ini");
}

QJsonObject rejected(const QString& reason, QJsonObject data = {})
{
    data.insert(QStringLiteral("reason"), reason);
    return {{QStringLiteral("status"), QStringLiteral("Rejected")},
            {QStringLiteral("data"), compact(data)}};
}
} // namespace

QJsonObject ChargePoint16::_handleKnStatus()
{
    const LoadBalancingController* controller = _loadBalancing();
    if (!controller)
        return rejected(QStringLiteral("No Kirnet present"));
    const std::optional<QJsonObject> tree = controller->tree();
    if (!tree)
        return rejected(QStringLiteral("Kirnet configuration error"));
    return accepted(*tree);
}

// The digest is compared as given, letter case included; the new file replaces the old one
// whole (a synced temporary file renamed over it), so a failed write leaves the old one.
QJsonObject ChargePoint16::_handleKnIniInstall(QJsonObject data)
{
    const QString text = getString(data, QStringLiteral("kirnet"));
    const QString hash = getString(data, QStringLiteral("hash"));
    const QString content = fromBase64(text);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Sha256).toHex());
    if (!hash.isEmpty() && hash != digest) {
        qCCritical(lcChargepointOcppJV16)
            << "_handleKnIniInstall"
            << "sha256 checksum does not match:" << digest << "vs" << hash;
        return rejected(QStringLiteral("hash mismatch"));
    }
    if (writeToFile(kirnetFile(), content) != WriteOk)
        return rejected(QStringLiteral("could not write to file"));
    return accepted();
}

QJsonObject ChargePoint16::_handleKnIniRetrieve()
{
    const QString path = kirnetFile();
    if (!QFileInfo::exists(path))
        return rejected(QStringLiteral("kirnet.ini does not exist"));
    return accepted({{QStringLiteral("kirnet"), toBase64(readFile(path))}});
}

QJsonObject ChargePoint16::_handleKnIniRemove()
{
    if (!removeFile(kirnetFile()))
        return rejected(QStringLiteral("kirnet.ini could not be removed"));
    return accepted(QJsonObject());
}

QJsonObject ChargePoint16::_handleGetLocalList()
{
    AuthorizationHandler& handler = AuthorizationHandler::instance();
    QJsonArray tokens;
    for (const std::shared_ptr<IdToken>& token : handler.localListTokens())
        if (token && !token->id().isEmpty())
            tokens.append(token->toJson());
    return accepted({{QStringLiteral("listVersion"), handler.localListVersion()},
                     {QStringLiteral("localAuthorizationList"), tokens}});
}

QJsonObject ChargePoint16::_handleSendLocalListDataTransfer(QJsonObject data)
{
    const QString result = _handleSendLocalList(data).value(QLatin1String("status")).toString();
    if (result == QLatin1String("VersionMismatch"))
        return rejected(result, {{QStringLiteral("currentVersion"),
                                  AuthorizationHandler::instance().localListVersion()}});
    // A disabled local list stores nothing, which the central system must hear.
    if (result == QLatin1String("Failed"))
        return rejected(result);
    return accepted();
}

QJsonObject ChargePoint16::_handleKnClientStatus(QString data)
{
    LoadBalancingController* controller = _loadBalancing();
    if (!setting(Setting::IsLocalController).toBool() || !controller)
        return rejected(QStringLiteral("No Kirnet present"));
    if (!setting(Setting::CustomizationCtrlEnabled)
             .toStringList()
             .contains(WireNames::KnClientStatus))
        return rejected(QStringLiteral("Disabled"));
    if (!data.isEmpty())
        return rejected(QStringLiteral("NonHandledData"));
    controller->requestClientStatus();
    return accepted();
}

QJsonObject ChargePoint16::_handleG100ResetFailure()
{
    static const struct {
        bool accepted;
        const char* text;
    } Results[] = {
        {true, "Reset of MIL breach succeeded."},
        {false, "Not running KIRNET"},
        {false, "Not running KIRNET with MIL support"},
        {false, "Internal error; database."},
        {true, "No reset needed (not locked)."},
        {false, "Cannot Reset, time since breach is not >=4 hours"},
        {false, "Cannot reset, maximum allowed resets per 30 day period reached."},
        {false, "Permanently locked. Lockout needs to be resolved by Orvex."},
    };
    const int result = KnUtil::resetForCentralSystem();
    const bool known = result >= 0 && result < int(std::size(Results));
    const bool ok = known && Results[result].accepted;
    return {
        {QStringLiteral("status"), ok ? QStringLiteral("Accepted") : QStringLiteral("Rejected")},
        {QStringLiteral("data"), QLatin1String(known ? Results[result].text : "Internal error.")}};
}

QJsonObject ChargePoint16::_handleRunningCost(QJsonObject data)
{
    if (data.isEmpty())
        return rejected(QStringLiteral("NonHandledData"));
    const RunningCostInfo info = parseRunningCost(data);
    if (m_station)
        for (Outlet* outlet : m_station->outlets()) {
            ChargeSession* session = outlet->session();
            if (!session || !session->isValid() || session->ocppTransaction() != info.transactionId)
                continue;
            outlet->setRunningCost(info);
            return accepted();
        }
    return rejected(QStringLiteral("InvalidTransactionId"));
}

// The outlet keeps its last transaction id after the session, so a final cost that comes
// after the stop still finds it.
QJsonObject ChargePoint16::_handleFinalCost(QJsonObject data)
{
    if (data.isEmpty())
        return rejected(QStringLiteral("NonHandledData"));
    const int transactionId = getInt(data, QStringLiteral("transactionId"));
    const double cost = getDouble(data, QStringLiteral("cost"));
    const QString priceText = getString(data, QStringLiteral("priceText"));
    const QString qrCodeText = data.contains(QLatin1String("qrCodeText"))
                                   ? getString(data, QStringLiteral("qrCodeText"))
                                   : QString();
    if (m_station)
        for (Outlet* outlet : m_station->outlets()) {
            if (transactionId == 0 || outlet->transactionId() != transactionId)
                continue;
            outlet->setFinalCost(cost, priceText, qrCodeText);
            return accepted();
        }
    return rejected(QStringLiteral("InvalidTransactionId"));
}

} // namespace Ocpp
