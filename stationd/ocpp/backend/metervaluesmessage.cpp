// MeterValues and the encoding of one meterValue and one sampledValue.
#include "centralsystem.h"

#include "logging.h"
#include "metervalues.h"
#include "ocppfields.h"

#include <cmath>

namespace Ocpp {
namespace {
// These tables are indexed by the integer values of SampledValue's enumerations. Moving an entry
// changes what is reported without any error.
const char* const Contexts[] = {
    "Interruption.Begin", "Interruption.End", "Sample.Clock", "Sample.Periodic",
    "Transaction.Begin",  "Transaction.End",  "Trigger",      "Other"};
const char* const Locations[] = {"Inlet", "Outlet", "Body", "Cable", "EV"};
// The first two places are also fixed by printed(), which knows Wh as 0 and kWh as 1.
const char* const Units[] = {"Wh",   "kWh", "varh", "kvarh",   "W",          "kW", "var",
                             "kvar", "A",   "V",    "Celsius", "Fahrenheit", "K",  "Percent"};

// One measurand value of the station stands for a pair on the wire; a null phase means that the
// phase key is left out.
struct MeasurandText {
    const char* measurand;
    const char* phase;
};
// For example, index 20 is Current.Import without a phase, and 21 is the same measurand with phase
// L1.
const MeasurandText Measurands[] = {
    {"Energy.Active.Export.Register", nullptr},
    {"Energy.Active.Import.Register", nullptr},
    {"Energy.Reactive.Export.Register", nullptr},
    {"Energy.Reactive.Import.Register", nullptr},
    {"Energy.Active.Export.Interval", nullptr},
    {"Energy.Active.Import.Interval", nullptr},
    {"Energy.Reactive.Export.Interval", nullptr},
    {"Energy.Reactive.Import.Interval", nullptr},
    {"Power.Active.Export", nullptr},
    {"Power.Active.Import", nullptr},
    {"Power.Factor", nullptr},
    {"Power.Factor", "L1"},
    {"Power.Factor", "L2"},
    {"Power.Factor", "L3"},
    {"Power.Reactive.Export", nullptr},
    {"Power.Reactive.Import", nullptr},
    {"Current.Export", nullptr},
    {"Current.Export", "L1"},
    {"Current.Export", "L2"},
    {"Current.Export", "L3"},
    {"Current.Import", nullptr},
    {"Current.Import", "L1"},
    {"Current.Import", "L2"},
    {"Current.Import", "L3"},
    {"Voltage", nullptr},
    {"Voltage", "L1"},
    {"Voltage", "L2"},
    {"Voltage", "L3"},
    {"Temperature", nullptr},
    {"Current.Offered", nullptr},
    {"Power.Offered", nullptr},
    {"Frequency", nullptr},
    {"RPM", nullptr},
    {"SoC", nullptr},
};

// N comes from the array itself, so the bound follows the table. A value outside it leaves the key
// out: with the 14 units, both -1 and 14 give an object without a unit.
template <size_t N>
void insertText(QJsonObject& object, const char* key, const char* const (&texts)[N], int value)
{
    if (value >= 0 && value < int(N))
        object.insert(QLatin1String(key), QLatin1String(texts[value]));
}

// Qt::ISODate drops the milliseconds. Nothing is converted to UTC here, so the time's own zone
// setting decides whether the text ends in Z, an offset or nothing.
QString isoSeconds(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

// Wh is rounded to a whole number, kWh to three decimals and everything else, an unknown unit
// included, to one. So 1234.5 Wh gives "1235", 1.23456 kWh gives "1.235" and 16.04 A gives "16.0".
QString printed(double value, int unit)
{
    constexpr int Wh = 0;
    constexpr int KWh = 1;
    if (unit == Wh)
        return QString::number(qint64(std::round(value)));
    if (unit == KWh)
        return QString::number(std::round(value * 1000) / 1000, 'f', 3);
    return QString::number(value, 'f', 1);
}
} // namespace

void CentralSystem::sendMeterValues(const MeterValues& values)
{
    // Values that come before registration are dropped, not queued.
    if (!isRegistered()) {
        qCCritical(lcBackendOcppJV16) << "sendMeterValues"
                                      << "No backend available";
        return;
    }
    QJsonObject payload{{QStringLiteral("connectorId"), values.connectorId()}};
    // Zero stands for no transaction, and the key is then left out rather than sent as 0.
    if (values.transactionId() != 0)
        payload.insert(QStringLiteral("transactionId"), values.transactionId());
    payload.insert(QStringLiteral("meterValue"), _encodeMeterValue(values));
    // Kept through a lost link; the station keeps later ones itself until the link is back, so
    // only the few of the time it took to notice wait here.
    if (pendingCallCount() >= MaxQueuedCalls) {
        // At the limit the new value is the one lost; the calls already waiting keep their places.
        qCCritical(lcBackendOcppJV16) << "sendMeterValues"
                                      << "Too many calls waiting, meter value dropped";
        return;
    }
    // The last argument keeps the call queued through a lost link. The message id is not used, so
    // no caller follows this call's answer.
    _queueMessage(Request::MeterValues, payload, None, true);
}

// Encodes without sending, in the form that sendKeptMeterValues accepts later as its meterValue.
QJsonArray CentralSystem::encodeMeterValue(const MeterValues& values)
{
    return _encodeMeterValue(values);
}

// Returns the message id under which the answer will come, or an empty string when nothing was
// sent.
QString CentralSystem::sendKeptMeterValues(int connectorId, int transactionId,
                                           const QJsonArray& meterValue)
{
    if (!isRegistered() || meterValue.isEmpty())
        return {};
    QJsonObject payload{{QStringLiteral("connectorId"), connectorId}};
    if (transactionId != 0)
        payload.insert(QStringLiteral("transactionId"), transactionId);
    payload.insert(QStringLiteral("meterValue"), meterValue);
    // The same values still awaiting their late answer are not sent a second time.
    for (auto it = m_lateCalls.cbegin(); it != m_lateCalls.cend(); ++it) {
        // Live values are told apart by keptOffline and passed over. A match needs the whole
        // payload to be equal, connector and transaction included; the caller then gets the
        // earlier id and waits for that answer.
        if (it->request == Request::MeterValues && !it->keptOffline &&
            it->message.payload() == payload)
            return it.key();
    }
    // Not kept offline, unlike the live values: when the link goes this call fails, and its maker
    // has to send the values again.
    const QString id = _queueMessage(Request::MeterValues, payload);
    _markTransactionCall(id);
    return id;
}

// All samples share one timestamp, so the result is an array with a single element, the list form
// that the payload's meterValue needs.
QJsonArray CentralSystem::_encodeMeterValue(const MeterValues& values)
{
    QJsonArray sampled;
    for (const SampledValue& value : values.sortedSampledValues())
        sampled.append(_encodeSampledValue(value));
    return QJsonArray{QJsonObject{{QStringLiteral("timestamp"), isoSeconds(values.timestamp())},
                                  {QStringLiteral("sampledValue"), sampled}}};
}

QJsonObject CentralSystem::_encodeSampledValue(const SampledValue& value)
{
    QJsonObject object;
    insertText(object, "context", Contexts, int(value.context()));
    insertText(object, "location", Locations, int(value.location()));
    const int measurand = int(value.measurand());
    if (measurand >= 0 && measurand < int(std::size(Measurands))) {
        object.insert(QStringLiteral("measurand"), QLatin1String(Measurands[measurand].measurand));
        if (Measurands[measurand].phase)
            object.insert(QStringLiteral("phase"), QLatin1String(Measurands[measurand].phase));
    }
    // Held in a variable because it selects both the unit's text and the number format of the
    // value below.
    const int unit = int(value.unit());
    insertText(object, "unit", Units, unit);

    if (value.format() == SampledValue::SignedData) {
        if (const auto& signedValue = value.signedMeterValue()) {
            object.insert(QStringLiteral("format"), QStringLiteral("SignedData"));
            // The value must be a string, so the four signed fields are packed as JSON text within
            // it.
            object.insert(QStringLiteral("value"),
                          toJsonText({{"signedMeterData", signedValue->signedMeterData},
                                      {"signingMethod", signedValue->signingMethod},
                                      {"encodingMethod", signedValue->encodingMethod},
                                      {"publicKey", signedValue->publicKey}}));
        } else {
            qCCritical(lcBackendOcppJV16).noquote()
                << "_encodeSampledValue"
                << "SampledValue has SignedData format but no signedMeterValue value set! Cannot "
                   "encode to JSON! Fallbacking to \"regular\" value: 0";
            // The format key is not set on this path, so the "0" goes out as an ordinary reading,
            // with the context, measurand and unit already inserted.
            object.insert(QStringLiteral("value"), QStringLiteral("0"));
        }
        return object;
    }
    // An unsigned reading also goes as a string, and without a format key.
    object.insert(QStringLiteral("value"), printed(value.value(), unit));
    return object;
}

} // namespace Ocpp
