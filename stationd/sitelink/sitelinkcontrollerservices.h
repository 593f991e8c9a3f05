#pragma once

#include "kncontrollerservices.h"

// The load-balancing controller's site link on the controller station: the MQTT handler, whose
// state changes start a scheduling pass of the controller and whose reported configurations go
// to the node configuration file, and the firmware server that offers the controller's image.
class SiteLinkControllerServices : public KnControllerServices {
public:
    std::shared_ptr<KnSiteLink> createSiteLink() override;
    void addFirmware(int platform) override;
};
