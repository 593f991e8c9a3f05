#pragma once

#include "simobject.h"

// "/com/orvex/sysmanager/System/Management": service and system control; nothing is started,
// stopped or reset, the calls are only recorded.
class ManagementObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(int StationState READ StationState)
public:
    explicit ManagementObject(QObject* parent = nullptr);

    int StationState() const;

public Q_SLOTS:
    void ResetSystem(const QString& reason);
    void RestartRfidcd();
    void RestartService(const QString& service);
    void SoftResetSystem(const QString& reason);
    void StartService(const QString& service);
    void StopService(const QString& service);
};
