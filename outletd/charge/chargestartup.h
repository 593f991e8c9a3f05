#pragma once

#include "chargeservices.h"

#include <memory>
#include <vector>

class PlatformDriver;

// Charge control's share of the daemon's start-up: the platform chosen by the setting "demo",
// the demonstration or control-unit controllers that go with it, and the display link.
class ChargeStartup : public ChargeServices {
public:
    ChargeStartup();
    // The outlets first, then the platform driver they use.
    ~ChargeStartup() override;

    int setupPlatform(bool demo) override;
    ChargeController* createOutlet(int port) override;
    QObject* createDisplayLink(const QList<ChargeController*>& controllers,
                               QObject* parent) override;

private:
    std::unique_ptr<PlatformDriver> m_platform;
    std::vector<std::unique_ptr<ChargeController>> m_outlets;
};
