#pragma once

#include <QList>
#include <QString>

class Outlet;

// What station logic may ask of the station as a whole, without knowing how it is built.
class ChargeStation {
public:
    virtual ~ChargeStation() = default;

    // True for a station without outlets, or when at least one outlet is operative.
    virtual bool hasOperativeOutlet() = 0;
    virtual void enable() = 0;
    virtual void setInoperative() = 0;
    virtual void setOperative() = 0;
    virtual bool isOperative() = 0;
    virtual bool reboot() = 0;
    virtual void upgradeFirmware(const QString& url) = 0;
    virtual QString stationIdentity() = 0;
    virtual void setStationIdentity(const QString& identity) = 0;
    virtual void addOutlet(Outlet* outlet) = 0;
    // None for a port the station does not have.
    virtual Outlet* outlet(int port) = 0;
    // In port order.
    virtual QList<Outlet*> outlets() = 0;
};
