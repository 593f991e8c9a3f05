#pragma once

#include "apicontroller.h"
#include "networkdtos.h"

#include <functional>
#include <memory>

class DBusInterfaces;

// WAN, modem and SIM state, unlocking the SIM, and the station's interface addresses.
class NetworkingController : public UserLevelApiController {
public:
    using InterfaceSource = std::function<QList<dto::InterfaceEntry>()>;
    // The interface list comes from the system unless a source is given.
    explicit NetworkingController(std::shared_ptr<DBusInterfaces> interfaces,
                                  InterfaceSource source = dto::systemInterfaces);

private:
    void hasWanConnection(RequestContext& request);
    void simInfo(RequestContext& request);
    void unlockSim(RequestContext& request);
    void signalStrength(RequestContext& request);
    void modemStatus(RequestContext& request);
    void modemType(RequestContext& request);
    void modemFwVersion(RequestContext& request);
    void ipAddresses(RequestContext& request);

    std::shared_ptr<DBusInterfaces> m_interfaces;
    InterfaceSource m_source;
};
