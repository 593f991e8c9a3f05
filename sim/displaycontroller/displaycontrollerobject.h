#pragma once

#include "simobject.h"

// "/displaycontroller": the station display's backlight. A change is announced by sending
// BackLightStateUpdated through the control interface; BackLightState answers what was last
// set on com.orvex.displaycontroller.
class DisplayControllerObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(bool BackLightState READ backLightState)
public:
    explicit DisplayControllerObject(QObject* parent = nullptr);

    bool backLightState() const;

Q_SIGNALS:
    void BackLightStateUpdated(bool state);
};
