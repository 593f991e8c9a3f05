#pragma once

#include "backend.h"
#include "chargesession.h"
#include "messagequeue.h"
#include "notificationqueue.h"
#include "ocppmessage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

class ChargeStation;
class IdToken;
class SampledValue;

namespace Ocpp {

class ChargePointBase;
class WsClient;

// The OCPP-J 1.6 link over the WebSocket client: the registration status, the outgoing calls
// with their 45 s time-out and routing, the central system's calls answered through the charge
// point, and the failure count that resets a link that stopped answering: time-outs count, a
// CALLERROR is an answer and does not. Outgoing calls go one at a time, in the order made: the
// next one only once the one before has its answer or has timed out. A transaction call that
// timed out is not made again on the same connection: its late answer is still taken as its
// answer for a while, and then the link is closed so that it goes again, with a new message id,
// on the next one. When the link goes, a transaction's live meter values stay queued and go
// again with their own message ids once it is back; every other call waiting fails at once, so
// that its maker can try again.
class CentralSystem : public Backend {
    Q_OBJECT
public:
    // Calls waiting beyond this are a link that has not been noticed gone.
    static constexpr int MaxQueuedCalls = 500;

    enum class Request : int {
        Authorize = 0,
        BootNotification = 1,
        DataTransfer = 2,
        DiagnosticsStatusNotification = 3,
        FirmwareStatusNotification = 4,
        Heartbeat = 5,
        MeterValues = 6,
        StartTransaction = 7,
        StatusNotification = 8,
        StopTransaction = 9,
        SecurityEventNotification = 10,
    };

    // Owns both; the client is connected already.
    CentralSystem(std::unique_ptr<WsClient> client, std::unique_ptr<ChargePointBase> chargePoint,
                  QObject* parent = nullptr);
    ~CentralSystem() override;

    void start() override;
    RegistrationStatus registrationStatus() const override { return m_status; }
    void sendBootNotification() override;
    void sendHeartbeat() override;
    void sendMeterValues(const MeterValues& values) override;
    QJsonArray encodeMeterValue(const MeterValues& values) override;
    QString sendKeptMeterValues(int connectorId, int transactionId,
                                const QJsonArray& meterValue) override;
    bool isTransactionCallWaiting() const override;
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

    bool isRegistered() const;
    void updateBackendStatus(RegistrationStatus requested);
    void decodeIncoming(const QString& text);
    void handleCall(const OcppMessage& call);
    void handleResponse(const OcppMessage& result);
    void handleError(const OcppMessage& error);
    void handleInvalidMessage(const QString& reason);
    // Queues one request and returns its message id; kind is kept for a DataTransfer only.
    // keptOffline: the call stays queued while the link is down.
    QString _queueMessage(Request request, const QJsonObject& payload, int kind = 5,
                          bool keptOffline = false);
    void syncTimeWithBackend(const QDateTime& time);

    // The kinds of outgoing vendor requests; None for every other request.
    enum DataTransferMessageId : int {
        AuthorizeExtendedRequest = 0,
        ExtendedStartTransactionRequest = 1,
        ExtendedStopTransactionRequest = 2,
        KnClientStatus = 3,
        KNFirmwareStatusNotification = 4,
        None = 5,
    };

    // The station whose outlets the transaction answers reach; the daemon's unless set.
    void setStation(ChargeStation* station) { m_station = station; }
    // Whether the station has ever been registered; the daemon's station's word unless set.
    void setHasBeenRegistered(std::function<bool()> check)
    {
        m_hasBeenRegistered = std::move(check);
    }
    NotificationQueue& notificationQueue() { return m_notificationQueue; }
    MessageQueue& messageQueue() { return m_messageQueue; }

    static QJsonObject _encodeStatusNotification(const Ocpp::StatusNotification& notification);
    // A text longer than OCPP 1.6 allows goes as built, with a warning naming the field.
    static void _warnIfTooLong(const char* field, const QString& text, int maximum);

    static QJsonArray _encodeMeterValue(const MeterValues& values);
    static QJsonObject _encodeSampledValue(const SampledValue& value);
    // Writes the idTagInfo answer into token and returns it.
    static std::shared_ptr<IdToken> decodeIdTagInfo(std::shared_ptr<IdToken> token,
                                                    const QJsonObject& idTagInfo);

    static QString statusName(RegistrationStatus status);
    static QString actionName(Request request);
    // The frame as it may be logged: the value of a sensitive configuration key hidden.
    static QString loggedFrame(const OcppMessage& message);

    // Calls waiting or in flight; at most one is in flight.
    int pendingCallCount() const { return int(m_calls.size()); }
    bool isCallInFlight() const { return m_inFlight; }
    int failureCount() const { return m_failureCount; }
    bool statusResyncPending() const { return m_statusResyncPending; }
    bool usesExtendedAuthorize() const { return m_extendedAuthorize; }
    bool usesExtendedTransactions() const { return m_extendedTransactions; }
    bool usesKnClientStatus() const { return m_knClientStatusEnabled; }
    int bootTimerInterval() const { return m_bootTimer ? m_bootTimer->interval() : 0; }
    bool isBootTimerActive() const { return m_bootTimer && m_bootTimer->isActive(); }
    WsClient* client() const { return m_client.get(); }

public Q_SLOTS:
    void tempUpdate(QString temp) override;
    void reportReaderFailure(int rfidPort, bool failed) override;

private Q_SLOTS:
    void onPongTimeout();
    void handleClientConnected();
    void handleClientDisconnected();
    void resetConnection();
    void _elapsedCheck();

private:
    struct PendingCall {
        Request request;
        OcppMessage message;
        bool keptOffline = false;
        // From the moment it was handed to the client.
        QElapsedTimer elapsed;
        // Made for the session manager, which times its answer from the sending.
        bool transactionCall = false;
    };

    void _sendNext();
    // Live meter values the central system refused for its own trouble: handed back to be kept
    // and sent again, with those of the same transaction that wait behind them.
    void _returnLiveMeterValues(const QJsonObject& refused);
    // A call that timed out on this connection, taken out of the late ones when uniqueId is its.
    std::optional<PendingCall> _takeLate(const QString& uniqueId);
    // Keeps a call that timed out for its late answer.
    void _keepLate(PendingCall call);
    // The late transaction calls fail: the connection they went on is gone.
    void _failLateCalls();
    // Closes the link when a transaction call's late answer did not come in time; true then.
    bool _lateAnswerMissing();
    static bool isTransactionCall(const PendingCall& call);
    // Marks the queued call of the id as one whose sending the session manager hears of.
    void _markTransactionCall(const QString& uniqueId);
    // The call in flight, taken out of the queue when uniqueId is its id.
    std::optional<PendingCall> _takeAnswered(const QString& uniqueId);
    // The link is down: the calls that are not kept fail now, without counting as failures of
    // a link already known to be gone.
    void _failUnsendable();
    void _routeResponse(Request request, const QString& uniqueId, const QJsonObject& payload);
    // errorCode: the CALLERROR's; empty for a time-out or a lost link.
    void _routeError(Request request, const QString& uniqueId, const QString& frame,
                     const QString& errorCode = {});
    void _handleTimeout(Request request, const QString& uniqueId);
    void _onRequestError(const QString& reason);
    void _transmissionFailure();
    void _answerMalformedCall(const QString& uniqueId, const char* code, const char* description);

    // Vendor data transfers.
    QString _sendDataTransfer(DataTransferMessageId kind, const QString& data,
                              const QString& vendorId);
    QString _sendDataTransfer(DataTransferMessageId kind, const QJsonObject& data,
                              const QString& vendorId);
    void decodeDataTransferResponse(const QJsonObject& payload, const QString& uniqueId);
    void onDataTransferResponse(int status, const QString& data, const QString& uniqueId);
    void _onDataTransferError(const QString& uniqueId, const QString& errorCode = {});

    // Authorization.
    void _extendedAuthorize(std::shared_ptr<IdToken> token);
    void _decodeAuthorizeResponse(const QJsonObject& payload);
    void onAuthorizeResponse(std::shared_ptr<IdToken> token);
    void onExtendedAuthorizeResponse(const QString& data);
    void _authorizeFailed(const QString& reason);

    // Transactions. Each answer goes to the session its call was made for, found by message id.
    void _decodeStartTransactionResponse(const QJsonObject& payload, const QString& uniqueId);
    void _decodeExtendedStartTransactionResponse(const QString& data, const QString& uniqueId);
    void onStartTransactionResponse(const QString& uniqueId, int transactionId,
                                    std::shared_ptr<IdToken> token);
    void _onStartTransactionError(const QString& reason, const QString& uniqueId,
                                  const QString& errorCode = {});
    void _decodeStopTransactionResponse(const QJsonObject& payload, const QString& uniqueId);
    void _decodeExtendedStopTransactionResponse(const QString& data, const QString& uniqueId);
    void onStopTransactionResponse(const QString& uniqueId, std::shared_ptr<IdToken> token);
    void _onStopTransactionError(const QString& reason, const QString& uniqueId,
                                 const QString& errorCode = {});
    // The call in the standard form or the vendor's; its message id.
    QString _queueTransactionCall(Request request, DataTransferMessageId extended,
                                  const QJsonObject& payload);
    std::optional<ChargeSession> _takeStart(const QString& uniqueId);
    std::optional<ChargeSession> _takeStop(const QString& uniqueId);
    void abortSession(const ChargeSession& session, int transactionId);
    ChargeStation* _station() const;

    // Status and other notifications.
    void _onStatusNotificationError(const QString& reason, const QString& uniqueId);
    void _onSecurityEventNotificationError(const QString& reason);

    // Boot notification and heartbeat.
    QJsonObject _createBootNotificationPayload(bool withModem, bool* simMissing) const;
    void _decodeBootNotificationResponse(const QJsonObject& payload);
    void onBootNotificationResponse(const QString& status, int interval, const QDateTime& time);
    void _onBootNotificationError(const QString& reason);
    void _handleHeartbeatResponse(const QJsonObject& payload);

    std::unique_ptr<WsClient> m_client;
    std::unique_ptr<ChargePointBase> m_chargePoint;
    NotificationQueue m_notificationQueue;
    MessageQueue m_messageQueue;
    std::shared_ptr<IdToken> m_rememberedToken;
    quint8 m_failureCount = 0;
    QTimer* m_bootTimer = nullptr;
    bool m_statusResyncPending = true;
    // The transaction calls not yet answered, by message id, with a copy of their session.
    QHash<QString, ChargeSession> m_startsInFlight;
    QHash<QString, ChargeSession> m_stopsInFlight;
    QMap<QString, int> m_dataTransferKinds;
    QList<PendingCall> m_calls;
    // The first of m_calls has been sent and awaits its answer.
    bool m_inFlight = false;
    bool m_failingUnsendable = false;
    // Calls of this connection that timed out, by message id: a late answer is still taken for
    // a transaction call, and only logged for any other.
    QHash<QString, PendingCall> m_lateCalls;
    bool m_extendedAuthorize = false;
    bool m_extendedTransactions = false;
    bool m_knClientStatusEnabled = false;
    QMap<QString, int> m_invalidMessageCounts;
    ChargeStation* m_station = nullptr;
    std::function<bool()> m_hasBeenRegistered;
    RegistrationStatus m_status = Offline;
    QTimer m_checkTimer;
};

} // namespace Ocpp
