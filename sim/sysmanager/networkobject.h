#pragma once

#include "simobject.h"

// "/com/orvex/sysmanager/Network": the WAN state and the LAN address.
class NetworkObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(bool HasWanConnection READ HasWanConnection)
public:
    explicit NetworkObject(QObject* parent = nullptr);

    bool HasWanConnection() const;

public Q_SLOTS:
    QString getLanIpAddress();
};
