#pragma once

#include "ampacity.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class Outlet;

// The node's link to the site's load-balancing controller, as the node power controller uses
// it; the site link implements it.
class KnDuzConnection : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<KnDuzConnection*(QObject* parent)>;

    explicit KnDuzConnection(QObject* parent = nullptr)
        : QObject(parent)
    {}

    virtual void publishState(Outlet* outlet) = 0;
    virtual void publishMaxAllowedCurrent(int port, Ampacity current) = 0;
    virtual void publishEvUsesPhase(Outlet* outlet) = 0;
    virtual void publishConfiguration(Outlet* outlet) = 0;
    virtual void publishCurrent(Outlet* outlet) = 0;
    // What the node holds at the outlet, so that the controller knows when an assignment or
    // the fallback has been applied.
    virtual void publishHeldCurrent(Outlet* outlet) { Q_UNUSED(outlet); }
    // Asks the controller to send the node's fallback settings again once it hears this.
    virtual void requestResync() {}
    // Empty before the link found a controller.
    virtual QString controllerIdentity() const = 0;

    // The link the station's node controller gets; none until a site link installs a factory.
    static KnDuzConnection* create(QObject* parent);
    static void setFactory(Factory factory);

Q_SIGNALS:
    // After each message of the controller has been handled.
    void receivedDuzMessage();
    void newCommunicationTimeoutReceived(std::chrono::seconds timeout);
    // Connected to the controller's broker, before anything is received: what the broker kept
    // for the node while it was away may be old.
    void connectedToController();
};
