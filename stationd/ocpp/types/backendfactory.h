#pragma once

#include <QObject>

class Backend;

// Makes the station's central-system backend. The configuration store holds one and replaces
// it whenever the settings are applied again; it only knows this interface, so the OCPP
// client can build on the store.
class BackendFactory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BackendFactory() override = default;

    // The backend of the last creation; none while a creation is pending.
    virtual Backend* backend() const = 0;

public Q_SLOTS:
    // Starts a creation. The backend becomes a child of parent; without one the factory keeps
    // it and deletes it with itself.
    virtual void beginCreateBackend(QObject* parent = nullptr) = 0;

Q_SIGNALS:
    // A creation has ended; backend() may be taken now.
    void finished();
};
