#pragma once

#include <QJsonObject>

#include <optional>

namespace Ocpp {

// The site's load-balancing controller as the vendor calls reach it: installed while this
// station runs the controller, none otherwise.
class LoadBalancingController {
public:
    virtual ~LoadBalancingController();

    static LoadBalancingController* instance();
    // Not owned.
    static void setInstance(LoadBalancingController* controller);

    // The whole tree, its root node's JSON; none when kirnet.ini could not be read.
    virtual std::optional<QJsonObject> tree() const = 0;
    // The next update reports the lost clients to the central system.
    virtual void requestClientStatus() = 0;
};

} // namespace Ocpp
