#pragma once

#include "secctypes.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class ComOrvexSeccControllerInterface;

// The station's client of one outlet's ISO 15118 controller: keeps the vehicle's last charge
// parameters and relays the controller's signals. Nothing waits for the controller, so an
// absent one only means that no signal arrives.
class SeccConnection : public QObject {
    Q_OBJECT
public:
    SeccConnection(const QString& service, const QString& path, int outletId);
    ~SeccConnection() override;

    // Invalid when the vehicle did not send the key (or its parameters were cleared).
    QVariant evChargeParameter(const QString& key) const;
    void setMaxChargeCurrent(int amps);
    void setSaSchedules(const SeccTypes::ChargingSchedules_t& charging,
                        const SeccTypes::ChargingSchedules_t& discharging);

Q_SIGNALS:
    void powerDeliveryStart(uchar selectedChargingScheduleId,
                            SeccTypes::PowerSchedules_t evChargingProfile);
    void isoEstablished();
    void evChargeParametersChangedReceived();
    void sessionSetupCompleted();
    void sessionPaused();
    void sessionTerminated();
    void CommunicationTerminated();

private Q_SLOTS:
    void _handleEvChargeParametersChanged(QVariantMap chargeParameters,
                                          uint requestedEnergyTransferMode);
    void _handlePowerDeliveryStart(uchar selectedChargingScheduleId,
                                   SeccTypes::PowerSchedules_t evChargingProfile);
    void _handlePowerDeliveryStop(uint chargingProgress);
    void _handleV2GCommunicationStateUpdated(uint communicationState);

private:
    ComOrvexSeccControllerInterface* m_controller;
    QVariantMap m_evChargeParameters;
    int m_outletId;
};
