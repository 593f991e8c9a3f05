#pragma once

#include <QList>

class ChargeController;
class QObject;

// What start-up asks of charge control: the board, one controller per outlet and the display
// link. The program hands the implementation in, so that this library does not link charge
// control; without it the daemon runs without outlets.
class ChargeServices {
public:
    virtual ~ChargeServices() = default;

    // Creates the demonstration or the control-unit platform, publishes it as the global
    // platform driver and sets it up; answers its port count.
    virtual int setupPlatform(bool demo) = 0;
    // The port's charge controller, owned by the services; it goes before the platform driver.
    virtual ChargeController* createOutlet(int port) = 0;
    // The display controller's client, a child of parent, whose backlight changes reach the
    // energy meters of the controllers.
    virtual QObject* createDisplayLink(const QList<ChargeController*>& controllers,
                                       QObject* parent) = 0;
};
