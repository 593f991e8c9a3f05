#pragma once

#include "sessionmanagertypes.h"
#include "simobject.h"

#include <QStringList>
#include <QVariantMap>

// "/SessionManager": GetMac answers the preset "Mac<port>" of org.vantrel.sim.Session (empty
// for other ports); the session calls are recorded and answer nothing.
class SessionManagerObject : public SimObject {
    Q_OBJECT
public:
    explicit SessionManagerObject(QObject* parent = nullptr);

public Q_SLOTS:
    QString GetMac(int port);
    void PauseSession(int port);
    void ResumeSession(int port);
    QVariantMap getActiveSessionDataByPort(int port);
    double getActiveSessionEnergy(int port);
    QVariantMap getSession(const QString& id);
    QStringList sessions();
    void startSession(int port);
    void stopSession(int port);

Q_SIGNALS:
    void EvseAuthorized(uchar port);
    void EvseDeauthorized(uchar port);
    void SetCpStateMode(uchar port, CommonTypes::CpStateMode mode);
    void RunningCostDataChanged(uchar port, CostInformationTypes::RunningCost properties);
    void FinalCostDataChanged(uchar port, CostInformationTypes::FinalCost properties);
};
