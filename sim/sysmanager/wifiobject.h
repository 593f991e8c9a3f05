#pragma once

#include "simobject.h"

// "/com/orvex/sysmanager/Network/Wifi": the hotspot's state.
class WifiObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(QString HotSpotStatus READ HotSpotStatus)
public:
    explicit WifiObject(QObject* parent = nullptr);

    QString HotSpotStatus() const;
};
