#pragma once

#include "alarmtypes.h"
#include "knconnectionhandler.h"

#include <QString>
#include <QStringList>

#include <memory>

class MilDBManager;

// The controller side of the site link: what the stations report comes in through it, and the
// controller's assignments go out through it.
class KnSiteLink : public KnConnectionHandler {
public:
    // Files the outlet under its station and evse id and becomes its connection handler.
    virtual void addKnOutlet(KnOutlet* outlet) = 0;
};

// What the load-balancing controller reaches beyond its tree: the site link and the firmware
// server, which the site link provides; the station's alarms; the central system. This base
// has no link and no central system; the daemon installs its own before anything of the site
// is built, tests this one or one that records.
class KnControllerServices {
public:
    virtual ~KnControllerServices();

    // The installed services; using them before one is installed is a fault of the start-up.
    static KnControllerServices& instance();
    // Not owned.
    static void setInstance(KnControllerServices* services);

    // None until the site link is built: the controller then runs without link.
    virtual std::shared_ptr<KnSiteLink> createSiteLink();
    // The controller offers the firmware of a platform to its stations (0: its own).
    virtual void addFirmware(int platform);
    virtual void raiseAlarm(Alarms::AlarmType type, const QString& info);
    // The stations that lost their link, to the central system; false without one, so the
    // report waits for the next cycle.
    virtual bool reportLostClients(const QStringList& names);
    // The import limiter's stored breaches and lock-outs; none without a store, and then a
    // lock-out lasts only as long as the program.
    virtual MilDBManager* importLimitHistory();
};
