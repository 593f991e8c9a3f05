#pragma once

#include "simobject.h"
#include "wifinetwork.h"

#include <QDBusMessage>
#include <QJsonArray>
#include <QList>
#include <QMutex>

// "/com/orvex/sysmanager/Network/Wifi": the hotspot's and the client's state. The networks in
// reach are preset by tests as org.vantrel.sim.Wifi.Networks, a JSON array of objects with
// "ssid", "signalQuality", "security", "connectionPossible", "reason" and "passphrase"; a scan
// answers them in that order and a join checks the passphrase against them. While the preset
// "HoldJoins" is true a join gets no answer; setting it false joins the held ones.
class WifiObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(QString HotSpotStatus READ HotSpotStatus)
    Q_PROPERTY(QString Info READ Info)
    Q_PROPERTY(QString Security READ Security)
    Q_PROPERTY(uint SignalQuality READ SignalQuality)
    Q_PROPERTY(QString Ssid READ Ssid)
    Q_PROPERTY(QString Status READ Status)
public:
    explicit WifiObject(QObject* parent = nullptr);

    QString HotSpotStatus() const;
    QString Info() const;
    QString Security() const;
    uint SignalQuality() const;
    QString Ssid() const;
    QString Status() const;

public Q_SLOTS:
    void ActivateHotspot();
    void Connect(const QString& ssid, const QString& passphrase, const QString& security);
    void Forget();
    void Reset();
    QList<NetworkWifiScanResult> Scan();

protected:
    void presetChanged(const QString& interface, const QString& name) override;

private:
    struct HeldJoin {
        QDBusMessage call;
        QString ssid;
        QString passphrase;
    };

    // An empty text when joined, else the error message of the failed join.
    QString _join(const QString& ssid, const QString& passphrase);
    QString _text(const char* name) const;
    QJsonArray _networks() const;
    void _setState(const QString& status, const QString& ssid, const QString& security);

    QMutex m_heldMutex;
    QList<HeldJoin> m_heldJoins;
};
