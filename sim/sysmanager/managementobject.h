#pragma once

#include "simobject.h"

#include <memory>

class MqttBroker;
class QDBusServiceWatcher;

// "/com/orvex/sysmanager/System/Management": service and system control; the calls are
// recorded, and only the station's MQTT broker is really started and stopped.
class ManagementObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(int StationState READ StationState)
public:
    explicit ManagementObject(QObject* parent = nullptr);
    ~ManagementObject() override;

    int StationState() const;

public Q_SLOTS:
    void ResetSystem(const QString& reason);
    void RestartRfidcd();
    void RestartService(const QString& service);
    void SoftResetSystem(const QString& reason);
    void StartService(const QString& service);
    void StopService(const QString& service);

private:
    void _backAfterReset(int backTo);

    std::unique_ptr<MqttBroker> m_broker;
    QDBusServiceWatcher* m_stationController = nullptr;
    // A soft reset waits for the station controller that ran when it was asked for.
    bool m_waitingForController = false;
    bool m_controllerLost = false;
};
