#pragma once

#include "chargepointbase.h"
#include "loadbalancingcontroller.h"

#include <QJsonObject>
#include <QString>

class EmbeddedStation;
class Outlet;

namespace Ocpp {

struct ChargePoint16Table;

// The OCPP 1.6 calls of the central system: one table from action name to handler, one small
// member per handler, DataTransfer routed by vendor and message id.
class ChargePoint16 : public ChargePointBase {
    friend struct ChargePoint16Table;

public:
    // Not owned; the daemon's station unless a test gives its own.
    explicit ChargePoint16(EmbeddedStation* station);
    ChargePoint16();

    // Where the vendor calls find the site's load-balancing controller; without it the
    // station runs none.
    void setLoadBalancing(LoadBalancingController::Provider provider);

    OcppMessage handle(const OcppMessage& call) override;

    // Position of the action in the table, -1 when unknown.
    static int actionId(const QString& action);
    // Position in the vendor's list; the list's size when unknown.
    static int vendorMessageId(const QString& messageId);
    static int orvexMessageId(const QString& messageId);

private:
    QJsonObject _handleCancelReservation(QJsonObject payload);
    QJsonObject _handleChangeAvailability(QJsonObject payload);
    QJsonObject _handleChangeConfiguration(QJsonObject payload);
    QJsonObject _handleClearCache();
    QJsonObject _handleClearChargingProfile(QJsonObject payload);
    QJsonObject _handleGetCompositeSchedule(QJsonObject payload);
    QJsonObject _handleDataTransfer(QJsonObject payload);
    QJsonObject _handleGetConfiguration(QJsonObject payload);
    QJsonObject _handleGetDiagnostics(QJsonObject payload);
    QJsonObject _handleGetLocalListVersion();
    QJsonObject _handleRemoteStartTransaction(QJsonObject payload);
    QJsonObject _handleRemoteStopTransaction(QJsonObject payload);
    QJsonObject _handleReserveNow(QJsonObject payload);
    QJsonObject _handleReset(QJsonObject payload);
    QJsonObject _handleSendLocalList(QJsonObject payload);
    QJsonObject _handleSetChargingProfile(QJsonObject payload);
    QJsonObject _handleTriggerMessage(QJsonObject payload);
    QJsonObject _handleUnlockConnector(QJsonObject payload);
    QJsonObject _handleUpdateFirmware(QJsonObject payload);
    void _handleRemoteStartTransactionProfile(const QJsonObject& profile, int connectorId,
                                              Outlet* outlet);
    // None for 0 and ports the station lacks.
    Outlet* _outlet(int connectorId) const;

    // Vendor "se.halvern".
    QJsonObject _handleKnStatus();
    QJsonObject _handleKnIniInstall(QJsonObject data);
    QJsonObject _handleKnIniRetrieve();
    QJsonObject _handleKnIniRemove();
    QJsonObject _handleGetLocalList();
    QJsonObject _handleSendLocalListDataTransfer(QJsonObject data);
    // Vendor "com.orvex".
    QJsonObject _handleKnClientStatus(QString data);
    QJsonObject _handleG100ResetFailure();
    QJsonObject _handleRunningCost(QJsonObject data);
    QJsonObject _handleFinalCost(QJsonObject data);

    // None while this station runs no load-balancing controller.
    LoadBalancingController* _loadBalancing() const;

    EmbeddedStation* m_station;
    LoadBalancingController::Provider m_loadBalancing;
};

} // namespace Ocpp
