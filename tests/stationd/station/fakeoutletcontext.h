#pragma once

#include "chargesession.h"
#include "energymeter.h"
#include "outletcontext.h"

#include <QList>
#include <QLoggingCategory>
#include <QStringList>

// The outlet as one of its features sees it, set by the test: no bus, no station.
class FakeOutletContext : public OutletContext {
public:
    int portNumber = 1;
    EvseManagerTypes::ChargeState state = EvseManagerTypes::ChargeState::Available;
    ChargeSession session;
    EnergyMeter energyMeter{1, nullptr};
    QList<ReadingContext> sentMeterValues;
    int statusNotifications = 0;
    int ledRefreshes = 0;
    // "enable", "disable" and "stop <reason>" in their order.
    QStringList calls;

    int port() const override { return portNumber; }
    const QLoggingCategory& logCategory() const override { return m_category; }
    EvseManagerTypes::ChargeState chargeState() const override { return state; }
    ChargeSession& chargeSession() override { return session; }
    EnergyMeter& meter() override { return energyMeter; }
    void sendMeterValues(ReadingContext context) override { sentMeterValues << context; }
    void sendStatusNotification() override { ++statusNotifications; }
    void refreshLedState() override { ++ledRefreshes; }
    void setOutletEnabled(bool enabled) override
    {
        calls << (enabled ? QStringLiteral("enable") : QStringLiteral("disable"));
    }
    void stopSession(std::optional<StopReason> reason) override
    {
        calls << QStringLiteral("stop %1").arg(reason ? stopReasonToString(*reason) : "-");
    }

    // A running session with the central system's transaction id.
    void openSession(int transaction)
    {
        session = ChargeSession();
        session.setConnectorId(portNumber);
        session.start(Energy(0), Energy(0));
        session.setOcppTransaction(transaction);
    }

private:
    QLoggingCategory m_category{"outlet.test"};
};
