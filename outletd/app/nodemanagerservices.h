#pragma once

#include "secclinkparameters.h"

#include <QDBusConnection>
#include <QList>

class ChargeController;
class QObject;

// What start-up asks of the node-manager service and the ISO 15118 links. The program hands
// the implementation in, so that this library does not link them; without it the daemon
// serves no /nodemanager.
class NodeManagerServices {
public:
    virtual ~NodeManagerServices() = default;

    // The outlets' temperature probes and /nodemanager serving the controllers (port order),
    // children of parent; null when the object could not be registered.
    virtual QObject* registerNodeManager(QDBusConnection bus,
                                         const QList<ChargeController*>& controllers,
                                         QObject* parent) = 0;
    // One link per entry; each lives until the process ends.
    virtual void startIso15118Links(const QList<SeccLinkParameters>& links) = 0;
};
