#include "nullbackend.h"

#include "chargesession.h"
#include "idtoken.h"
#include "logging.h"
#include "metervalues.h"

#include <QRandomGenerator>

#include <QDebug>

NullBackend::NullBackend(QObject* parent)
    : Backend(parent)
{
    qCritical() << "NullBackend::NullBackend(QObject*)";
}

NullBackend::~NullBackend() = default;

void NullBackend::start() {}

void NullBackend::sendBootNotification() {}

void NullBackend::sendHeartbeat()
{
    qCInfo(lcBackendNull) << "sendHeartbeat";
}

void NullBackend::sendMeterValues(const MeterValues& values)
{
    qCInfo(lcBackendNull).noquote() << "sendMeterValues" << values.toString();
}

void NullBackend::sendStatusNotification(const Ocpp::StatusNotification&)
{
    qCInfo(lcBackendNull) << "sendStatusNotification";
}

void NullBackend::sendStatusNotificationForce(const Ocpp::StatusNotification&)
{
    qCInfo(lcBackendNull) << "sendStatusNotificationForce";
}

// Answered at once: a made-up transaction id, and no tag is ever taken as accepted here.
void NullBackend::startTransaction(const ChargeSession& session)
{
    qCInfo(lcBackendNull) << "startTransaction";
    emit startTransactionResponse(true, session.id(), int(QRandomGenerator::global()->generate()),
                                  QString());
}

void NullBackend::stopTransaction(const ChargeSession& session)
{
    qCInfo(lcBackendNull) << "stopTransaction";
    emit stopTransactionResponse(true, session.id(), QString());
}

void NullBackend::authorize(std::shared_ptr<IdToken> token)
{
    if (!token) {
        qCInfo(lcBackendNull) << "authorize";
        return;
    }
    qCInfo(lcBackendNull).noquote() << "authorize" << token->toString() << "@" << token->evseId();
    token->setStatus(AuthorizationStatus::Invalid);
    emit authorizeResponse(token);
}

void NullBackend::notifyFirmwareStatus(int)
{
    qCInfo(lcBackendNull) << "notifyFirmwareStatus";
}

void NullBackend::notifyDiagnosticsStatus(int)
{
    qCInfo(lcBackendNull) << "notifyDiagnosticsStatus";
}

void NullBackend::notifyKNFirmwareStatus(int)
{
    qCInfo(lcBackendNull) << "notifyKNFirmwareStatus";
}

void NullBackend::reSetMinimumStatusDuration()
{
    qCInfo(lcBackendNull) << "reSetMinimumStatusDuration";
}

void NullBackend::knClientStatusDataTransfer(const QStringList& status)
{
    qCInfo(lcBackendNull) << "knClientStatusDataTransfer" << status;
}

void NullBackend::sendSecurityEvent(QDateTime timestamp, QString type, QString techInfo)
{
    qCInfo(lcBackendNull) << "sendSecurityEvent"
                          << "Security event:" << timestamp.toString(Qt::ISODate) << type
                          << techInfo;
}

void NullBackend::tempUpdate(QString temp)
{
    qCInfo(lcBackendNull) << "tempUpdate" << temp;
}

void NullBackend::reportReaderFailure(int, bool) {}

void NullBackend::_heartbeat()
{
    qCInfo(lcBackendNull) << "_heartbeat";
}
