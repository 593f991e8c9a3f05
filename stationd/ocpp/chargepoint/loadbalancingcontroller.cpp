#include "loadbalancingcontroller.h"

namespace Ocpp {
namespace {
LoadBalancingController* installed = nullptr;
}

LoadBalancingController::~LoadBalancingController()
{
    if (installed == this)
        installed = nullptr;
}

LoadBalancingController* LoadBalancingController::instance()
{
    return installed;
}

void LoadBalancingController::setInstance(LoadBalancingController* controller)
{
    installed = controller;
}

} // namespace Ocpp
