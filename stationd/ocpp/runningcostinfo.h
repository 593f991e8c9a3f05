#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The central system's tariff of a running transaction, as its RunningCost data transfer carries
// it. Amounts are in the currency of "adhoc/Currency", energies in kWh; nothing is rounded.

// The price of one charging period; unset parts cost nothing.
struct ChargingPrice {
    std::optional<double> kWhPrice;
    std::optional<double> hourPrice;
    std::optional<double> flatFee;

    // The energy and the span priced together; the flat fee is added on every call, so each
    // period pays its own. An invalid or reversed span costs 0.
    double calculatePrice(double energyKWh, const QDateTime& from, const QDateTime& to) const;
};

// The price of standing without charging; the first graceMinutes of each span are free.
struct IdlePrice {
    int graceMinutes = 0;
    std::optional<double> hourPrice;

    double calculatePrice(const QDateTime& from, const QDateTime& to) const;
};

// A change of prices at atTime.
struct NextPeriod {
    QDateTime atTime;
    ChargingPrice chargingPrice;
    std::optional<IdlePrice> idlePrice;
    // The outlet's meter reading when the period began; the outlet fills it in.
    double meterAtPeriodStart = 0;
};

// When the central system wants a meter value.
struct TriggerMeterValue {
    std::optional<QDateTime> atTime;
    std::optional<double> atEnergykWh;
    // A negative threshold is a lower limit.
    std::optional<double> atPowerkW;
    std::optional<QStringList> atCPStatus;

    bool atEnergyReached(double kWh) const;
    bool atPowerReached(double kW) const;
    // Exact case.
    bool atCpStatusMatches(const QString& status) const;
};

struct RunningCostInfo {
    int transactionId = 0;
    // The moment, meter reading (Wh) and amount up to which the central system has charged.
    QDateTime timestamp;
    int meterValue = 0;
    double cost = 0;
    // Only "Charging", in exactly that case, is priced as charging; anything else as idle.
    QString state;
    ChargingPrice chargingPrice;
    std::optional<IdlePrice> idlePrice;
    std::optional<NextPeriod> nextPeriod;
    std::optional<TriggerMeterValue> triggerMeterValue;

    bool isCharging() const;
    // The total cost at the moment at, with the outlet's meter reading (kWh) then.
    double calculateCost(double meterKWh, const QDateTime& at) const;
    double calculateCostNow(double meterKWh) const;
};

// The station's default price from "adhoc/DefaultPrice".
struct DefaultPrice {
    struct Charging {
        double kWhPrice = 0;
        double hourPrice = 0;
        double flatFee = 0;
    };
    QString priceText;
    std::optional<QString> priceTextOffline;
    std::optional<Charging> chargingPrice;
};

namespace Ocpp {

// Each raises the OcppWsError of the first bad field; no partial record is returned.
ChargingPrice parseChargingPrice(const QJsonObject& object);
IdlePrice parseIdlePrice(const QJsonObject& object);
NextPeriod parseNextPeriod(const QJsonObject& object);
TriggerMeterValue parseTriggerMeterValue(const QJsonObject& object);
RunningCostInfo parseRunningCost(const QJsonObject& object);

// Read afresh on every call; a bad text is logged and gives an empty or partial record.
DefaultPrice getDefaultPriceFromSettings();

} // namespace Ocpp
