/*
 * Turns the central system's tariff JSON into records and prices a transaction from them.
 * parseRunningCost fills a RunningCostInfo; calculateCost then adds to the amount already charged
 * what has accrued since its timestamp, split in two once nextPeriod has begun. Charging is priced
 * by energy, time and fee, idling by time alone. Parsing leaves meterAtPeriodStart at 0, so it
 * must be set before a split charging cost is asked for. The default price takes a separate path,
 * from a settings text, and its field errors are caught here instead of reaching the caller.
 */
#include "runningcostinfo.h"

#include "configurationmanager.h"
#include "logging.h"
#include "ocppfields.h"
#include "systemclock.h"

#include <QJsonDocument>

#include <algorithm>

namespace {
constexpr double SecondsPerHour = 3600;

bool isValidSpan(const QDateTime& from, const QDateTime& to)
{
    // Equal times are valid and make a span of zero length. Reversed ones are refused because they
    // would give a negative time price.
    if (from.isValid() && to.isValid() && from <= to)
        return true;
    qCCritical(lcOcppRunningCost) << "calculatePrice"
                                  << "Invalid 'from' or 'to' date";
    return false;
}

double hoursBetween(const QDateTime& from, const QDateTime& to)
{
    // secsTo counts whole seconds; 5400 of them give 1.5 hours.
    return double(from.secsTo(to)) / SecondsPerHour;
}

// A meter that reads below the central system's own reading (a stale meter reads 0) must not
// take back what has been charged already.
double energySince(double meterKWh, double startKWh)
{
    return std::max(0.0, meterKWh - startKWh);
}

// An optional field read with its reader; absent stays unset.
template <typename Value>
std::optional<Value> optionalField(const QJsonObject& object, const QString& key,
                                   Value (*read)(const QJsonObject&, const QString&))
{
    // A key holding null is not absent: it goes to the reader, which throws. The pointer type of
    // read also selects the getStringList without a maximum length.
    if (!object.contains(key))
        return std::nullopt;
    return read(object, key);
}

std::optional<double> optionalDouble(const QJsonObject& object, const QString& key)
{
    return optionalField(object, key, Ocpp::getDouble);
}

// An optional object read with its own reader; absent stays unset.
template <typename Record>
std::optional<Record> optionalRecord(const QJsonObject& object, const QString& key,
                                     Record (*read)(const QJsonObject&))
{
    if (!object.contains(key))
        return std::nullopt;
    return read(Ocpp::getObject(object, key));
}

QString defaultPriceSetting()
{
    if (ConfigurationManager* config = ConfigurationManager::instance())
        return config->value(Setting::AdhocDefaultPrice).toString();
    return SettingValue(Setting::defaultValue(Setting::AdhocDefaultPrice)).toString();
}
} // namespace

double ChargingPrice::calculatePrice(double energyKWh, const QDateTime& from,
                                     const QDateTime& to) const
{
    // Checked before anything is added, so an invalid span drops the energy price and the flat fee
    // as well.
    if (!isValidSpan(from, to))
        return 0;
    // 10 kWh at 0.30, 1.5 hours at 2 and a fee of 1 give 3 + 3 + 1 = 7.
    return energyKWh * kWhPrice.value_or(0) + hoursBetween(from, to) * hourPrice.value_or(0) +
           flatFee.value_or(0);
}

double IdlePrice::calculatePrice(const QDateTime& from, const QDateTime& to) const
{
    if (!isValidSpan(from, to))
        return 0;
    // Taking the grace off the end leaves the same length as starting later. With 10 free minutes
    // and an hour price of 6, a span of 60 minutes leaves 50 and costs 5; one of 8 minutes turns
    // negative and costs 0. The qint64 keeps the product from overflowing int.
    const double hours = hoursBetween(from, to.addSecs(-qint64(graceMinutes) * 60));
    return hours > 0 && hourPrice ? hours * *hourPrice : 0;
}

bool TriggerMeterValue::atEnergyReached(double kWh) const
{
    // Strictly above: a reading equal to the threshold has not reached it yet, unlike in
    // atPowerReached. An unset threshold is never reached.
    return atEnergykWh && kWh > *atEnergykWh;
}

bool TriggerMeterValue::atPowerReached(double kW) const
{
    if (!atPowerkW)
        return false;
    // A threshold of 0 takes the first comparison, so it is reached at 0 kW.
    return *atPowerkW >= 0 ? kW >= *atPowerkW : kW <= *atPowerkW;
}

bool TriggerMeterValue::atCpStatusMatches(const QString& status) const
{
    return atCPStatus && atCPStatus->contains(status);
}

bool RunningCostInfo::isCharging() const
{
    return state == QLatin1String("Charging");
}

// meterKWh is the outlet's absolute reading, not the energy of the transaction; the reading at
// timestamp is subtracted here.
double RunningCostInfo::calculateCost(double meterKWh, const QDateTime& at) const
{
    // Wh to kWh; the double divisor keeps the fraction, so 1500 gives 1.5.
    const double startKWh = meterValue / 1000.0;
    if (isCharging()) {
        const double energy = energySince(meterKWh, startKWh);
        if (nextPeriod && at >= nextPeriod->atTime) {
            // The energy is split at the reading taken when the new period began. With 10 kWh at
            // timestamp, 14 at atTime and 20 now, the old price covers 4 and the new one 10 - 4 =
            // 6. If the present reading lags behind, the second part is held at 0.
            const double first = energySince(nextPeriod->meterAtPeriodStart, startKWh);
            return cost + chargingPrice.calculatePrice(first, timestamp, nextPeriod->atTime) +
                   nextPeriod->chargingPrice.calculatePrice(std::max(0.0, energy - first),
                                                            nextPeriod->atTime, at);
        }
        return cost + chargingPrice.calculatePrice(energy, timestamp, at);
    }
    // At exactly atTime idling stays with the old price, which changes nothing as the new span
    // would be empty; charging already switches then and adds the new flat fee. An unset idle
    // price makes its own part free, and each part takes off its own grace minutes.
    if (nextPeriod && nextPeriod->atTime < at) {
        return cost + (idlePrice ? idlePrice->calculatePrice(timestamp, nextPeriod->atTime) : 0) +
               (nextPeriod->idlePrice
                    ? nextPeriod->idlePrice->calculatePrice(nextPeriod->atTime, at)
                    : 0);
    }
    return cost + (idlePrice ? idlePrice->calculatePrice(timestamp, at) : 0);
}

double RunningCostInfo::calculateCostNow(double meterKWh) const
{
    // The same clock getFutureDateTime checks against, so parsing and pricing agree on when atTime
    // is reached.
    return calculateCost(meterKWh, SystemClock::current().currentUtc());
}

namespace Ocpp {

ChargingPrice parseChargingPrice(const QJsonObject& object)
{
    // No part is required: an empty object is a valid price that charges nothing.
    ChargingPrice price;
    price.kWhPrice = optionalDouble(object, QStringLiteral("kWhPrice"));
    price.hourPrice = optionalDouble(object, QStringLiteral("hourPrice"));
    price.flatFee = optionalDouble(object, QStringLiteral("flatFee"));
    return price;
}

IdlePrice parseIdlePrice(const QJsonObject& object)
{
    IdlePrice price;
    // Absent grace means idling is charged from the start. The value must be whole, so 2.5 throws.
    price.graceMinutes = optionalField(object, QStringLiteral("graceMinutes"), getInt).value_or(0);
    price.hourPrice = optionalDouble(object, QStringLiteral("hourPrice"));
    return price;
}

NextPeriod parseNextPeriod(const QJsonObject& object)
{
    NextPeriod period;
    // The change must not lie in the past when it is parsed; otherwise this throws and the whole
    // running cost is refused with it.
    period.atTime = getFutureDateTime(object, QStringLiteral("atTime"));
    // Required, though it may be empty. A missing idlePrice makes idling free in the new period;
    // the old idle price does not carry over.
    period.chargingPrice = parseChargingPrice(getObject(object, QStringLiteral("chargingPrice")));
    period.idlePrice = optionalRecord(object, QStringLiteral("idlePrice"), parseIdlePrice);
    return period;
}

TriggerMeterValue parseTriggerMeterValue(const QJsonObject& object)
{
    TriggerMeterValue trigger;
    trigger.atTime = optionalField(object, QStringLiteral("atTime"), getFutureDateTime);
    trigger.atEnergykWh = optionalDouble(object, QStringLiteral("atEnergykWh"));
    trigger.atPowerkW = optionalDouble(object, QStringLiteral("atPowerkW"));
    trigger.atCPStatus = optionalField(object, QStringLiteral("atCPStatus"), getStringList);
    return trigger;
}

RunningCostInfo parseRunningCost(const QJsonObject& object)
{
    RunningCostInfo info;
    info.transactionId = getInt(object, QStringLiteral("transactionId"));
    // Charged up to a moment that may well be past, hence getDateTime and not the future check.
    info.timestamp = getDateTime(object, QStringLiteral("timestamp"));
    info.meterValue = getInt(object, QStringLiteral("meterValue"));
    info.cost = getDouble(object, QStringLiteral("cost"));
    info.state = getString(object, QStringLiteral("state"));
    info.chargingPrice = parseChargingPrice(getObject(object, QStringLiteral("chargingPrice")));
    info.idlePrice = optionalRecord(object, QStringLiteral("idlePrice"), parseIdlePrice);
    info.nextPeriod = optionalRecord(object, QStringLiteral("nextPeriod"), parseNextPeriod);
    info.triggerMeterValue =
        optionalRecord(object, QStringLiteral("triggerMeterValue"), parseTriggerMeterValue);
    return info;
}

DefaultPrice getDefaultPriceFromSettings()
{
    DefaultPrice price;
    const QString text = defaultPriceSetting();
    if (text.isEmpty())
        return price;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return price;
    // A text holding an array gives an empty object here and so fails at priceText.
    const QJsonObject object = document.object();
    try {
        // The one required key: without it the whole record is dropped, even when a good
        // chargingPrice is present.
        price.priceText = getString(object, QStringLiteral("priceText"));
    } catch (const OcppWsError::Error& e) {
        qCCritical(lcOcppUtil) << "getDefaultPriceFromSettings"
                               << "failed to extract DefaultPrice.priceText from object" << object
                               << "error:" << e.what();
        return DefaultPrice();
    }
    const QString offline = QStringLiteral("priceTextOffline");
    if (object.contains(offline))
        price.priceTextOffline = object.value(offline).toString();
    const QString charging = QStringLiteral("chargingPrice");
    if (object.contains(charging)) {
        // A value that is no object becomes an empty one, so kWhPrice is found missing and the key
        // is ignored.
        const QJsonObject values = object.value(charging).toObject();
        try {
            // Filled aside and assigned last, so a bad part leaves chargingPrice unset instead of
            // half filled. All three numbers are needed, unlike in parseChargingPrice.
            DefaultPrice::Charging parsed;
            parsed.kWhPrice = getDouble(values, QStringLiteral("kWhPrice"));
            parsed.hourPrice = getDouble(values, QStringLiteral("hourPrice"));
            parsed.flatFee = getDouble(values, QStringLiteral("flatFee"));
            price.chargingPrice = parsed;
        } catch (const OcppWsError::Error&) {
            qCWarning(lcOcppUtil) << "getDefaultPriceFromSettings"
                                  << "failed to extract DefaultPrice.chargingPrice from object"
                                  << object << "ignoring key";
        }
    }
    return price;
}

} // namespace Ocpp
