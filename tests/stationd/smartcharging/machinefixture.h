/*
 * Sets up an OutletStateMachine for a test, with a fake outlet and short waits. Constructing a
 * MachineFixture writes the settings, shortens the shared timings, starts the session manager and
 * attaches spies to its signals; build() then adds the power controller and the machine, which
 * thus sees the short timings from the start. The caller picks the outlet connection, such as a
 * RecordingOutletConnection that just notes the calls, and may add SECC and SLAC links. The
 * machine's mode requests surface as signals of the session manager, where a spy collects them for
 * takeModes().
 */
#pragma once

#include "configurationmanager.h"
#include "outletconnection.h"
#include "outletstatemachine.h"
#include "simplepowercontroller.h"
#include "smartchargingtimings.h"

#include "configstore.h"
#include "poweroutlet.h"
#include "sessionfixture.h"

#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;

// The node-manager calls the machine makes, recorded instead of sent.
class RecordingOutletConnection : public OutletConnection {
public:
    QStringList calls;
    void AuthorizeOutlet(uchar port) override
    {
        calls << QStringLiteral("AuthorizeOutlet %1").arg(port);
    }
    void DeAuthorizeOutlet(uchar port) override
    {
        calls << QStringLiteral("DeAuthorizeOutlet %1").arg(port);
    }
    void StartOutlet(uchar port) override { calls << QStringLiteral("StartOutlet %1").arg(port); }
    void StopOutlet(uchar port) override { calls << QStringLiteral("StopOutlet %1").arg(port); }
};

// Outlet 1 with or without ISO 15118, a session manager handed to the machine to hear it, a power
// controller over a fake outlet, and the machine's waits shortened.
struct MachineFixture {
    explicit MachineFixture(bool iso, const QByteArray& extra = QByteArray())
        : config(
              QByteArrayLiteral("[General]\nConnectionTimeOut=1\n[outlet]\n1\\plc_modem=insys\n") +
                  (iso ? QByteArrayLiteral("1\\charge_mode_priority=iso15118\n") : QByteArray()) +
                  extra,
              QByteArrayLiteral("[outlet]\nsize=1\n1\\plc_capable=true\n"))
    {
        SmartChargingTimings timings;
        timings.stateDefault = 1000ms;
        timings.slacWait = 60ms;
        timings.stateE = 30ms;
        timings.connectionTimeoutSecond = 50ms;
        SmartChargingTimings::set(timings);
        sessions.startManager(false);
        modes =
            std::make_unique<QSignalSpy>(sessions.manager.get(), &SessionManager::SetCpStateMode);
        authorized =
            std::make_unique<QSignalSpy>(sessions.manager.get(), &SessionManager::EvseAuthorized);
        deauthorized =
            std::make_unique<QSignalSpy>(sessions.manager.get(), &SessionManager::EvseDeauthorized);
    }
    ~MachineFixture()
    {
        // The machine reaches the controller through a callback, so it is destroyed first. The
        // timings are static and would otherwise stay shortened for the next test.
        machine.reset();
        controller.reset();
        SmartChargingTimings::set({});
    }

    OutletStateMachine& build(OutletConnection* connection,
                              std::shared_ptr<SeccConnection> secc = {},
                              std::shared_ptr<SlacConnection> slac = {})
    {
        controller = std::make_unique<SimplePowerController>(16, outlets.list);
        machine = std::make_unique<OutletStateMachine>(1, connection, sessions.manager.get(),
                                                       std::move(secc), std::move(slac));
        // Both callbacks capture this and look up their target when called, so the fixture must
        // stay at its address for as long as the machine lives.
        machine->setPowerControl({[this] { return static_cast<Outlet*>(&outlets.at(1)); },
                                  [this]() -> LocalPowerController* {
                                      return controller.get();
                                  }});
        return *machine;
    }

    // The modes requested so far, oldest first; clears the record.
    QList<int> takeModes()
    {
        QList<int> taken;
        // The mode is the second argument of SetCpStateMode, hence index 1.
        for (const QList<QVariant>& each : std::as_const(*modes))
            taken << int(each.at(1).value<CommonTypes::CpStateMode>());
        modes->clear();
        return taken;
    }

    // Declared first, so the settings exist before the session manager starts and outlast it.
    ConfigStore config;
    SessionFixture sessions;
    std::unique_ptr<QSignalSpy> modes;
    std::unique_ptr<QSignalSpy> authorized;
    std::unique_ptr<QSignalSpy> deauthorized;
    PowerOutlets outlets{1};
    std::unique_ptr<SimplePowerController> controller;
    std::unique_ptr<OutletStateMachine> machine;
};
