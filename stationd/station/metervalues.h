#pragma once

#include "sampledvalue.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One sampling instant of one connector: what an OCPP MeterValues request (or the
// transaction data of a StopTransaction) carries.
class MeterValues {
public:
    // Connector and transaction 0, stamped with the present UTC time.
    MeterValues();

    int connectorId() const { return m_connectorId; }
    void setConnectorId(int connectorId) { m_connectorId = connectorId; }
    // 0: no transaction.
    int transactionId() const { return m_transactionId; }
    void setTransactionId(int transactionId) { m_transactionId = transactionId; }
    QDateTime timestamp() const { return m_timestamp; }
    void setTimestamp(const QDateTime& timestamp) { m_timestamp = timestamp; }

    const QList<SampledValue>& sampledValues() const { return m_sampledValues; }
    void setSampledValues(const QList<SampledValue>& values) { m_sampledValues = values; }
    void addSampledValue(const SampledValue& value) { m_sampledValues.append(value); }
    int sampledValueCount() const { return int(m_sampledValues.size()); }
    // By measurand, then phase; equal measurands keep the order in which they were added.
    QList<SampledValue> sortedSampledValues() const;

    // "Outlet: <connector>" and each sorted value's text, e.g.
    // "Outlet: 1 12345 [Wh (T)] 230.0 [V1]".
    QString toString() const;

    // The signed record of a session as the one signed sampled value of a Transaction.End,
    // with the meter's public key when the settings ask for it.
    static MeterValues fromOcmf(const QString& ocmf, int connector, const QDateTime& time);

private:
    int m_connectorId = 0;
    int m_transactionId = 0;
    QDateTime m_timestamp;
    QList<SampledValue> m_sampledValues;
};
