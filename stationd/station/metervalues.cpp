/*
 * Holds the readings of one sampling instant and turns them into sorted text, or wraps a signed
 * record as a reading. Sorting works on a copy, so the stored list stays in the order of adding. A
 * new object is stamped with the station clock's time until setTimestamp replaces it.
 */
#include "metervalues.h"

#include "stationsetting.h"
#include "systemclock.h"
#include "textutil.h"

#include <algorithm>
#include <numeric>

MeterValues::MeterValues()
    : m_timestamp(SystemClock::current().currentUtc())
{}

QList<SampledValue> MeterValues::sortedSampledValues() const
{
    // Sorting positions keeps the values themselves from being swapped around.
    QList<qsizetype> order(m_sampledValues.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort must be stable: values equal in measurand and phase compare as equal, and their
    // positions then stay in the order of adding.
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        const SampledValue& left = m_sampledValues.at(a);
        const SampledValue& right = m_sampledValues.at(b);
        if (left.measurand() != right.measurand())
            return left.measurand() < right.measurand();
        return left.phase() < right.phase();
    });
    QList<SampledValue> sorted;
    sorted.reserve(order.size());
    for (const qsizetype index : order)
        sorted.append(m_sampledValues.at(index));
    return sorted;
}

QString MeterValues::toString() const
{
    QString text = QStringLiteral("Outlet: %1 ").arg(m_connectorId);
    for (const SampledValue& value : sortedSampledValues())
        text += value.toString() + QLatin1Char(' ');
    // Trimming removes the space after the last value; without values the text is just "Outlet:
    // 1".
    return text.trimmed();
}

// The record travels in the signed part, so the plain value stays 0. The connector merely selects
// the key, 1 the first and any other number the second; the result keeps connector and transaction
// 0 until the caller sets them.
MeterValues MeterValues::fromOcmf(const QString& ocmf, int connector, const QDateTime& time)
{
    SignedMeterValue signedValue;
    signedValue.signedMeterData = toBase64(ocmf);
    signedValue.encodingMethod = QStringLiteral("OCMF");
    // The setting is a policy text ("Never", "OncePerTransaction", ...), not a flag: read as
    // a flag, "Never" would count as true.
    if (stationSetting(Setting::SignedMeterDataPublicKeyWithSignedMeterValue)
            .toPublicKeyWithSignedMeterValue() != 0) {
        const Setting key = connector == 1 ? Setting::SignedMeterDataMeterPublicKey1
                                           : Setting::SignedMeterDataMeterPublicKey2;
        signedValue.publicKey = toBase64(stationSetting(key).toString());
    }

    SampledValue value(SampledValue::EnergyActiveImportRegister, 0);
    value.setSignedMeterValue(signedValue);
    value.setContext(ReadingContext::TransactionEnd);
    value.setLocation(SampledValue::Outlet);
    value.setFormat(SampledValue::SignedData);

    MeterValues values;
    values.setTimestamp(time);
    values.addSampledValue(value);
    return values;
}
