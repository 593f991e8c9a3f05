#pragma once

#include "chargeservices.h"

// Charge control's share of the daemon's start-up: the platform chosen by the setting "demo",
// the demonstration or control-unit controllers that go with it, and the display link.
class ChargeStartup : public ChargeServices {
public:
    int setupPlatform(bool demo) override;
    ChargeController* createOutlet(int port) override;
    QObject* createDisplayLink(const QList<ChargeController*>& controllers,
                               QObject* parent) override;
};
