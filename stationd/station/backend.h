#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class MeterValues;
namespace Ocpp {
struct StatusNotification;
} // namespace Ocpp

// The link to the central system as the station and its outlets use it. Exactly one object
// owns a backend (the factory that built it); everyone else holds a QPointer, which clears when
// the backend goes. A replacing backend is handed to every holder before the old one is
// deleted, once.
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
    };

    using QObject::QObject;
    ~Backend() override = default;

    virtual void start() = 0;
    virtual RegistrationStatus registrationStatus() const = 0;
    virtual void sendBootNotification() = 0;
    virtual void sendHeartbeat() = 0;
    virtual void sendStatusNotification(const Ocpp::StatusNotification& notification) = 0;
    virtual void sendMeterValues(const MeterValues& values) = 0;
    virtual void sendSecurityEvent(QDateTime timestamp, QString type, QString techInfo) = 0;
    virtual void notifyFirmwareStatus(int state) = 0;
    virtual void notifyDiagnosticsStatus(int state) = 0;
    virtual void reSetMinimumStatusDuration() = 0;

Q_SIGNALS:
    void startNewHeartbeat(int seconds);
    void restartHeartbeatTimer();
    void backendConnectionLost();
    void timeChanged();
    void backendRegistrationNotification(bool registered);
};
