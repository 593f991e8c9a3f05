#pragma once

#include <QJsonObject>

#include <functional>
#include <optional>

namespace Ocpp {

// The site's load-balancing controller as the vendor calls reach it: there while this station
// runs the controller.
class LoadBalancingController {
public:
    // The controller now; none while this station runs none. Not owned.
    using Provider = std::function<LoadBalancingController*()>;

    virtual ~LoadBalancingController();

    // The whole tree, its root node's JSON; none when kirnet.ini could not be read.
    virtual std::optional<QJsonObject> tree() const = 0;
    // The next update reports the lost clients to the central system.
    virtual void requestClientStatus() = 0;
};

} // namespace Ocpp
