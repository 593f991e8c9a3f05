#pragma once

#include "simobject.h"

// "/com/orvex/slacmanager" of one outlet's SLAC manager: records whether the station asks it
// to listen; the vehicle's side (SLAC started, link state, MAC address) is sent on request.
class SlacManagerObject : public SimObject {
    Q_OBJECT
public:
    explicit SlacManagerObject(QObject* parent = nullptr);

public Q_SLOTS:
    void SlacListen(bool on);
};
