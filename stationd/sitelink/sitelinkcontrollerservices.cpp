#include "sitelinkcontrollerservices.h"

#include "firmwareserver.h"
#include "kncontroller.h"
#include "knnodeconnectionmqtthandler.h"
#include "knoutlet.h"

std::shared_ptr<KnSiteLink> SiteLinkControllerServices::createSiteLink()
{
    KnNodeConnectionMqttHandler::Hooks hooks = KnNodeConnectionMqttHandler::Hooks::embedded();
    // The link is created while the controller is being built; reports arrive on the event
    // loop, once it exists.
    hooks.requestUpdate = [] {
        if (KnController* controller = KnController::instance())
            controller->requestUpdate();
    };
    hooks.writeNodeConfig = [](KnOutlet* outlet) {
        return outlet->writeNodeConfig();
    };
    return std::make_shared<KnNodeConnectionMqttHandler>(std::move(hooks));
}

void SiteLinkControllerServices::addFirmware(int platform)
{
    FirmwareServer::instance().addFirmware(platform);
}
