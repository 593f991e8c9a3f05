#pragma once

#include "evsemanagertypes.h"
#include "hamqtt.h"
#include "stationservices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class EmbeddedOutlet;
class PowerControl;

// Reports the outlets' state and meter values, and in home load balancing the main meter's,
// to home automation: every update interval, and an outlet at once when its state changes.
class HomeAutomationReporter : public QObject, public HomeAutomation {
    Q_OBJECT
public:
    explicit HomeAutomationReporter(QObject* parent = nullptr);

    void addOutlet(EmbeddedOutlet* outlet) override;
    // Only a home power controller has a main meter to report.
    void setPowerController(PowerControl* controller) override;
    HAMqtt& publisher() { return m_mqtt; }
    int intervalMs() const { return m_reportTimer.interval(); }

public Q_SLOTS:
    void reportEVSEs(int port, EvseManagerTypes::ChargeState state) override;

private Q_SLOTS:
    void _report();

private:
    void _reportOutlets(int port);
    void _reportMainMeter();

    HAMqtt m_mqtt;
    QList<EmbeddedOutlet*> m_outlets;
    PowerControl* m_powerController = nullptr;
    QTimer m_reportTimer;
    QString m_lastMainMeterSerial;
    QList<QString> m_lastOutletSerials;
};
