/*
 * Turns each backend call into a line of text in calls, and keeps the sessions, tokens and
 * notifications that came with it for closer checks. Nothing is answered by itself: after a start
 * or stop was recorded, the test calls answerStart() or answerStop(), which emits the response
 * signal for the latest recorded session.
 */
#include "recordingbackend.h"

#include "chargesession.h"
#include "idtoken.h"

namespace {

QString notificationText(const Ocpp::StatusNotification& n)
{
    // The three texts go in with a single arg() call, so a "%1" inside info stays as it is. With
    // an empty info the line ends in a space.
    return QStringLiteral("%1 %2 %3 %4")
        .arg(n.connectorId)
        .arg(Ocpp::statusToString(n.status), Ocpp::errorCodeToString(n.errorCode), n.info);
}

} // namespace

void RecordingBackend::start()
{
    calls << QStringLiteral("start");
}
void RecordingBackend::sendBootNotification()
{
    calls << QStringLiteral("sendBootNotification");
}
void RecordingBackend::sendHeartbeat()
{
    calls << QStringLiteral("sendHeartbeat");
}

void RecordingBackend::sendMeterValues(const MeterValues&)
{
    // The values themselves are not kept, only that they were sent and how often.
    ++meterValuesCount;
    calls << QStringLiteral("sendMeterValues");
}

void RecordingBackend::sendStatusNotification(const Ocpp::StatusNotification& notification)
{
    statusNotifications << notification;
    calls << QStringLiteral("sendStatusNotification ") + notificationText(notification);
}

void RecordingBackend::sendStatusNotificationForce(const Ocpp::StatusNotification& notification)
{
    // Goes into the same list as the plain ones; only the text in calls tells the two apart.
    statusNotifications << notification;
    calls << QStringLiteral("sendStatusNotificationForce ") + notificationText(notification);
}

void RecordingBackend::startTransaction(const ChargeSession& session)
{
    startedSessions << session;
    calls << QStringLiteral("startTransaction");
}

void RecordingBackend::stopTransaction(const ChargeSession& session)
{
    stoppedSessions << session;
    calls << QStringLiteral("stopTransaction");
}

void RecordingBackend::answerStart(bool accepted, int transactionId, const QString& errorCode)
{
    // Needs a recorded start: last() must not be called on an empty list, which is also the state
    // after clear().
    emit startTransactionResponse(accepted, startedSessions.last().id(), transactionId, errorCode);
}

void RecordingBackend::answerStop(bool accepted, const QString& errorCode)
{
    emit stopTransactionResponse(accepted, stoppedSessions.last().id(), errorCode);
}

void RecordingBackend::authorize(std::shared_ptr<IdToken> token)
{
    authorizedTokens << token;
    calls << QStringLiteral("authorize");
}

void RecordingBackend::notifyFirmwareStatus(int state)
{
    calls << QStringLiteral("notifyFirmwareStatus %1").arg(state);
}

void RecordingBackend::notifyDiagnosticsStatus(int state)
{
    calls << QStringLiteral("notifyDiagnosticsStatus %1").arg(state);
}

void RecordingBackend::notifyKNFirmwareStatus(int state)
{
    calls << QStringLiteral("notifyKNFirmwareStatus %1").arg(state);
}

void RecordingBackend::reSetMinimumStatusDuration()
{
    calls << QStringLiteral("reSetMinimumStatusDuration");
}

void RecordingBackend::knClientStatusDataTransfer(const QStringList& status)
{
    calls << QStringLiteral("knClientStatusDataTransfer ") + status.join(QLatin1Char(','));
}

void RecordingBackend::sendSecurityEvent(QDateTime, QString type, QString techInfo)
{
    // The timestamp is left out, so the expected text does not depend on the clock.
    calls << QStringLiteral("sendSecurityEvent %1 %2").arg(type, techInfo);
}

void RecordingBackend::tempUpdate(QString temp)
{
    calls << QStringLiteral("tempUpdate ") + temp;
}

void RecordingBackend::reportReaderFailure(int rfidPort, bool failed)
{
    // The flag prints as a number: a failure on port 2 gives "reportReaderFailure 2 1".
    calls << QStringLiteral("reportReaderFailure %1 %2").arg(rfidPort).arg(failed);
}

QStringList RecordingBackend::callsStartingWith(const QString& prefix) const
{
    QStringList found;
    for (const QString& call : calls) {
        // Longer names match too: "sendStatusNotification" also finds the forced ones, while the
        // same prefix with a space after it finds the plain ones alone.
        if (call.startsWith(prefix))
            found << call;
    }
    return found;
}

void RecordingBackend::clear()
{
    // Only the records go; the registration status and transactionCallWaiting keep what the test
    // set.
    calls.clear();
    statusNotifications.clear();
    startedSessions.clear();
    stoppedSessions.clear();
    authorizedTokens.clear();
    meterValuesCount = 0;
}
