#pragma once

#include "backend.h"
#include "chargesession.h"

#include <QList>
#include <QStringList>

// A backend double that records every call as "<operation> <arguments>" and keeps the records
// handed to it; tests drive the answers by emitting the backend's signals themselves.
class RecordingBackend : public Backend {
    Q_OBJECT
public:
    using Backend::Backend;

    void start() override;
    RegistrationStatus registrationStatus() const override { return m_status; }
    void sendBootNotification() override;
    void sendHeartbeat() override;
    void sendMeterValues(const MeterValues& values) override;
    void sendStatusNotification(const Ocpp::StatusNotification& notification) override;
    void sendStatusNotificationForce(const Ocpp::StatusNotification& notification) override;
    void startTransaction(const ChargeSession& session) override;
    void stopTransaction(const ChargeSession& session) override;
    void authorize(std::shared_ptr<IdToken> token) override;
    void notifyFirmwareStatus(int state) override;
    void notifyDiagnosticsStatus(int state) override;
    void notifyKNFirmwareStatus(int state) override;
    void reSetMinimumStatusDuration() override;
    void knClientStatusDataTransfer(const QStringList& status) override;
    void sendSecurityEvent(QDateTime timestamp, QString type, QString techInfo) override;

    void tempUpdate(QString temp) override;
    void reportReaderFailure(int rfidPort, bool failed) override;

    void setRegistrationStatus(RegistrationStatus status) { m_status = status; }
    bool isTransactionCallWaiting() const override { return transactionCallWaiting; }

    // The last transaction call made waits behind others until the test sends it.
    bool transactionCallWaiting = false;

    QStringList calls;
    QList<Ocpp::StatusNotification> statusNotifications; // plain and forced, in order
    QList<ChargeSession> startedSessions;
    QList<ChargeSession> stoppedSessions;
    QList<std::shared_ptr<IdToken>> authorizedTokens;
    int meterValuesCount = 0;

    // The central system's answer to the last start or stop made, as the backend gives it.
    void answerStart(bool accepted, int transactionId, const QString& errorCode = {});
    void answerStop(bool accepted, const QString& errorCode = {});

    // Calls whose text starts with prefix.
    QStringList callsStartingWith(const QString& prefix) const;
    void clear();

private:
    RegistrationStatus m_status = OnlineAccepted;
};
