#pragma once

#include "backendfactory.h"
#include "backendprotocol.h"
#include "loadbalancingcontroller.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace Ocpp {

class WsClient;

// Chooses the backend from the configured protocols. Without a protocol the station runs on
// its own with the null backend, made at once. Otherwise the WebSocket client connects first
// and the backend is made from the subprotocol of its first connection; until then there is
// none. Regaining the WAN restarts the client's back-off at its base.
class OcppFactory : public BackendFactory {
    Q_OBJECT
public:
    OcppFactory(const QList<BackendProtocol>& protocols, const QString& endpoint,
                QObject* parent = nullptr);
    ~OcppFactory() override;

    Backend* backend() const override;
    QList<BackendProtocol> protocols() const { return m_protocols; }
    QString endpoint() const { return m_endpoint; }
    // The client while the factory still holds it.
    WsClient* client() const { return m_client.get(); }
    // Handed to each OCPP 1.6 backend the factory makes from now on.
    void setLoadBalancing(LoadBalancingController::Provider provider);

public Q_SLOTS:
    void beginCreateBackend(QObject* parent = nullptr) override;
    void onClientConnected();
    void onClientDisconnected();

private Q_SLOTS:
    void _onNetworkPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                     const QStringList& invalidated);

private:
    void _makeNullBackend(QObject* parent);

    QList<BackendProtocol> m_protocols;
    QString m_endpoint;
    std::unique_ptr<WsClient> m_client;
    // Reaches the client also after a backend has taken it over.
    QPointer<WsClient> m_watchedClient;
    QPointer<Backend> m_backend;
    QPointer<QObject> m_backendParent;
    bool m_watchingWan = false;
    LoadBalancingController::Provider m_loadBalancing;
};

} // namespace Ocpp
