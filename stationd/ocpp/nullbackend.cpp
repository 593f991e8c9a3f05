#include "nullbackend.h"

#include "logging.h"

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

void NullBackend::sendMeterValues(const MeterValues&)
{
    qCInfo(lcBackendNull) << "sendMeterValues";
}

void NullBackend::sendStatusNotification(const Ocpp::StatusNotification&)
{
    qCInfo(lcBackendNull) << "sendStatusNotification";
}

void NullBackend::sendStatusNotificationForce(const Ocpp::StatusNotification&)
{
    qCInfo(lcBackendNull) << "sendStatusNotificationForce";
}

// The local answers to transactions and authorizations (a made-up transaction id, an Invalid
// tag) need the session records and come with the OCPP client; until then these only log, so
// no tag is ever taken as accepted here.
void NullBackend::startTransaction(ChargeSession*)
{
    qCInfo(lcBackendNull) << "startTransaction";
}

void NullBackend::stopTransaction(ChargeSession*)
{
    qCInfo(lcBackendNull) << "stopTransaction";
}

void NullBackend::authorize(std::shared_ptr<IdToken>)
{
    qCInfo(lcBackendNull) << "authorize";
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
