#pragma once

#include "stationlink.h"

#include <QString>
#include <QVariantMap>

class ConfigurationManager;
class DBusServiceBackend;

// What the bus asks of the station as a whole: its outlets' states, the charging profiles, the
// status summary, and the reboot, upgrade and debugging verbs. Without a station each only
// logs.
class SystemVerbs {
public:
    SystemVerbs(const ConfigurationManager& manager, StationSource station);

    // "N/A" for a port the station does not have.
    QString outletState(int port) const;
    QString outletMode(int port) const;
    int numOutlets() const;
    void reloadChargingProfiles();
    QString checkChargingProfiles(const QString& content);
    // The summary without the internet connection, which the caller adds once known;
    // backendStatus may be nullptr.
    QVariantMap status(DBusServiceBackend* backendStatus) const;
    void reboot();
    void softwareUpgrade(const QString& url);
    void alwaysFail();
    void regularFail();
    void disconnectNow();

private:
    const ConfigurationManager& m_manager;
    StationSource m_station;
};
