#include "ocppfactory.h"

#include "nullbackend.h"

#include <QDebug>
#include <QMetaObject>

namespace Ocpp {

OcppFactory::OcppFactory(const QList<BackendProtocol>& protocols, const QString& endpoint,
                         QObject* parent)
    : BackendFactory(parent)
    , m_protocols(protocols)
    , m_endpoint(endpoint)
{
    qDebug() << "Ocpp::OcppFactory::OcppFactory(const QList<BackendProtocol>&, const QString&, "
                "QObject*)"
             << "OcppFactory created";
}

// A backend kept by the factory is a child and goes with it.
OcppFactory::~OcppFactory() = default;

Backend* OcppFactory::backend() const
{
    return m_backend.data();
}

void OcppFactory::beginCreateBackend(QObject* parent)
{
    static constexpr char Signature[] = "void Ocpp::OcppFactory::beginCreateBackend(QObject*)";
    qDebug() << Signature << "OcppFactory backend creation started";
    m_backend.clear();
    const int creation = ++m_creation;

    if (m_protocols.isEmpty()) {
        _makeNullBackend(parent);
        emit finished();
        return;
    }

    qWarning() << Signature
               << "No central-system client in this build; the station runs without a central "
                  "system";
    // A connection's backend arrives from the event loop, after the caller has finished its
    // own set-up; this one does as well.
    QMetaObject::invokeMethod(
        this,
        [this, creation, backendParent = QPointer<QObject>(parent)] {
            if (creation != m_creation)
                return;
            // A parent that went away meanwhile leaves the backend with the factory.
            _makeNullBackend(backendParent.data());
            emit finished();
        },
        Qt::QueuedConnection);
}

void OcppFactory::_makeNullBackend(QObject* parent)
{
    m_backend = new NullBackend(parent ? parent : this);
}

} // namespace Ocpp
