#pragma once

#include "chargecontroller.h"

// The charge controller of every port on the demonstration board. The base machine runs on
// the commands it gets, but the charge state the outlet reports follows the board's simulated
// control pilot, and every simulated change is shown on the outlet's LED.
class DemoChargeController : public ChargeController {
    Q_OBJECT
public:
    explicit DemoChargeController(int port, QObject* parent = nullptr);

    EvseManagerTypes::ChargeState getChargeState() override;
    void stopCharging() override;
    void resumeCharging() override;
    quint16 cableRating() override;
    void wake(int value) override;
    bool isEvConnected() override;

private Q_SLOTS:
    void _handleCpStateChanged(int port, CpState newCpState, float measuredVoltage);

private:
    EvseManagerTypes::ChargeState m_demoState = EvseManagerTypes::ChargeState::Available;
};
