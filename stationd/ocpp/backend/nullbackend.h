#pragma once

#include "backend.h"

// The backend of a station without a central system: it never connects and answers every
// operation locally, mostly by logging it. Its registration stays Offline.
class NullBackend : public Backend {
    Q_OBJECT
public:
    explicit NullBackend(QObject* parent = nullptr);
    ~NullBackend() override;

    void start() override;
    RegistrationStatus registrationStatus() const override { return Offline; }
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

public Q_SLOTS:
    void tempUpdate(QString temp) override;
    void reportReaderFailure(int rfidPort, bool failed) override;

private Q_SLOTS:
    void _heartbeat();
};
