#pragma once

#include "busnames.h"
#include "exampleroot.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"

#include <QTemporaryDir>

#include <memory>

// The station controller started from the example settings, with the stand-ins of the system
// manager, the outlet daemon, the RFID reader and the indicator daemon on the test's own bus.
struct StationRun {
    TestBus bus;
    QTemporaryDir root;
    NotifyListener notify;
    std::unique_ptr<StandIn> sysManager;
    std::unique_ptr<StandIn> outletd;
    std::unique_ptr<StandIn> rfidd;
    std::unique_ptr<StandIn> leds;
    std::unique_ptr<ProgramRunner> vantrel;

    // The bus, the seeded root, the stand-ins and the station; on failure, why.
    bool start(QString* error)
    {
        if (!bus.start() || !notify.isValid() || !seedExampleRoot(root.path())) {
            *error = QStringLiteral("no bus, notification socket or data folder");
            return false;
        }
        return startStandIns(
                   {
                       {&sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                       {&outletd, "vt-sim-outletd", BusNames::SlaveController},
                       {&rfidd, "vt-sim-rfidd", BusNames::Rfidd},
                       {&leds, "vt-sim-ledmanager", BusNames::LedManager},
                   },
                   error) &&
               startStation(error);
    }

    // A new station controller in place of the one before.
    bool startStation(QString* error)
    {
        vantrel = std::make_unique<ProgramRunner>(QStringLiteral("Vantrel"), root.path(), &notify);
        vantrel->start();
        if (vantrel->waitForReady())
            return true;
        *error = vantrel->errorOutput();
        return false;
    }
};
