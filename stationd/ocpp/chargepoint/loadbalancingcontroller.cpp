#include "loadbalancingcontroller.h"

namespace Ocpp {

LoadBalancingController::~LoadBalancingController() = default;

} // namespace Ocpp
