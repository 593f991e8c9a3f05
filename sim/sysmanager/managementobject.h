#pragma once

#include "simobject.h"

#include <memory>

class MqttBroker;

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
    std::unique_ptr<MqttBroker> m_broker;
};
