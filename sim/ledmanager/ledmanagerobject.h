#pragma once

#include "simobject.h"

// "/LedManager": records what the programs would show on the LEDs and the buzzer.
class LedManagerObject : public SimObject {
    Q_OBJECT
public:
    explicit LedManagerObject(QObject* parent = nullptr);

public Q_SLOTS:
    void setOutletState(int port, int stateEnum);
    void setOutletBrightness(int port, int brightness);
    void indicateOutlet(int port, int indication);
    void setRfidBrightness(int percentage);
    void indicateRfid(int indication);
    void enableRfid();
    void disableRfid();
};
