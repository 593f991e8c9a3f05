#pragma once

#include "ocpptypes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

class ChargeSession;
class IdToken;
class MeterValues;

// The link to the central system as the rest of the daemon uses it. Exactly one object owns a
// backend (the factory that built it); everyone else holds a QPointer, which clears when the
// backend goes. A replacing backend is handed to every holder before the old one is deleted,
// once. startTransaction/stopTransaction take a copy of the session; each answer names the
// session its call was made for, so a late one never reaches another session's record.
class Backend : public QObject {
    Q_OBJECT
public:
    enum RegistrationStatus {
        Offline = 0,
        Connected = 1,
        OfflineAccepted = 2,
        OnlineAccepted = 3,
        Rejected = 4,
        Pending = 5,
        Unknown = 6,
    };

    using QObject::QObject;
    ~Backend() override = default;

    virtual void start() = 0;
    virtual RegistrationStatus registrationStatus() const = 0;
    virtual void sendBootNotification() = 0;
    virtual void sendHeartbeat() = 0;
    virtual void sendMeterValues(const MeterValues& values) = 0;
    virtual void sendStatusNotification(const Ocpp::StatusNotification& notification) = 0;
    virtual void sendStatusNotificationForce(const Ocpp::StatusNotification& notification) = 0;
    virtual void startTransaction(const ChargeSession& session) = 0;
    virtual void stopTransaction(const ChargeSession& session) = 0;
    virtual void authorize(std::shared_ptr<IdToken> token) = 0;
    virtual void notifyFirmwareStatus(int state) = 0;
    virtual void notifyDiagnosticsStatus(int state) = 0;
    virtual void notifyKNFirmwareStatus(int state) = 0;
    virtual void reSetMinimumStatusDuration() = 0;
    virtual void knClientStatusDataTransfer(const QStringList& status) = 0;
    virtual void sendSecurityEvent(QDateTime timestamp, QString type, QString techInfo) = 0;
    // A transaction's meter values in the central system's form, to be kept until it is
    // reachable; empty where there is no central system.
    virtual QJsonArray encodeMeterValue(const MeterValues&) { return {}; }
    // Kept meter values of a transaction, each with its own time stamp, in one call; the call's
    // message id (answered by meterValuesAnswered), empty when it could not go out.
    virtual QString sendKeptMeterValues(int, int, const QJsonArray&) { return {}; }
    // A transaction's start or stop, or kept meter values, waits behind other calls, or went out
    // on this connection and its late answer is still taken: it is not to be made again yet.
    virtual bool isTransactionCallWaiting() const { return false; }
    virtual QString statusText() const { return m_statusText; }
    virtual void setStatusText(const QString& text) { m_statusText = text; }

public Q_SLOTS:
    virtual void tempUpdate(QString temp) = 0;
    virtual void reportReaderFailure(int rfidPort, bool failed) = 0;

Q_SIGNALS:
    void startNewHeartbeat(int hearbeatInterval);
    void restartHeartbeatTimer();
    void backendRegistrationNotification(bool success);
    void backendConnectionLost();
    void authorizeResponse(std::shared_ptr<IdToken> token);
    void authorizeFailed();
    // A failed answer carries the code of the CALLERROR the central system refused the message
    // with; it is empty after a time-out, a lost link or an answer that could not be read.
    // transactionId: the central system's id for the session; 0 when it gave none.
    void startTransactionResponse(bool success, const QUuid& session, int transactionId,
                                  const QString& errorCode);
    void stopTransactionResponse(bool success, const QUuid& session, const QString& errorCode);
    // delivered: the central system has the values (answered, also with an error).
    void meterValuesAnswered(const QString& messageId, bool delivered, const QString& errorCode);
    // Meter values of a running transaction that went out live and were refused, not for
    // their payload: they are to be kept and sent again, in this order, before later ones.
    void meterValuesReturned(int connectorId, int transactionId, const QJsonArray& meterValue);
    // A transaction's start or stop, or kept meter values, went out now: the wait for its
    // answer starts here.
    void transactionCallSent();
    void timeChanged(qlonglong timeDeltaMs);

private:
    QString m_statusText;
};
