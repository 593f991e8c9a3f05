#include "ocppfactory.h"

#include "busnames.h"
#include "centralsystem.h"
#include "chargepoint16.h"
#include "dbusmanager.h"
#include "logging.h"
#include "nullbackend.h"
#include "wsclient.h"

#include "orgfreedesktopdbuspropertiesinterface.h"

#include <QDebug>

namespace Ocpp {
namespace {
const QString Ocpp16 = QStringLiteral("ocpp1.6");
const QString Ocpp201 = QStringLiteral("ocpp2.0.1");
const QString NetworkInterface = QStringLiteral("com.orvex.sysmanager.network");
} // namespace

OcppFactory::OcppFactory(const QList<BackendProtocol>& protocols, const QString& endpoint,
                         QObject* parent)
    : BackendFactory(parent)
    , m_protocols(protocols)
    , m_endpoint(endpoint)
{
    if (!m_protocols.isEmpty()) {
        m_client = std::make_unique<WsClient>(endpoint);
        m_watchedClient = m_client.get();
        QStringList offer;
        if (m_protocols.contains(BackendProtocol::Ocpp201))
            offer << Ocpp201;
        if (m_protocols.contains(BackendProtocol::Ocpp16))
            offer << Ocpp16;
        m_client->setPreferredSubprotocols(offer);
    }
    qDebug() << "Ocpp::OcppFactory::OcppFactory(const QList<BackendProtocol>&, const QString&, "
                "QObject*)"
             << "OcppFactory created";
}

// A backend kept by the factory is a child and goes with it; a client never handed over too.
OcppFactory::~OcppFactory() = default;

void OcppFactory::setLoadBalancing(LoadBalancingController::Provider provider)
{
    m_loadBalancing = std::move(provider);
}

Backend* OcppFactory::backend() const
{
    return m_backend.data();
}

void OcppFactory::beginCreateBackend(QObject* parent)
{
    qDebug() << "void Ocpp::OcppFactory::beginCreateBackend(QObject*)"
             << "OcppFactory backend creation started";
    m_backend.clear();
    if (m_protocols.isEmpty() || !m_client) {
        _makeNullBackend(parent);
        emit finished();
        return;
    }
    m_backendParent = parent;
    connect(m_client.get(), &WsClient::clientConnected, this, &OcppFactory::onClientConnected,
            Qt::UniqueConnection);
    connect(m_client.get(), &WsClient::clientDisconnected, this, &OcppFactory::onClientDisconnected,
            Qt::UniqueConnection);
    if (!m_watchingWan) {
        m_watchingWan = true;
        connect(&DBusManager::instance().networkProperties(),
                &OrgFreedesktopDBusPropertiesInterface::PropertiesChanged, this,
                &OcppFactory::_onNetworkPropertiesChanged);
    }
    m_client->attemptConnect();
}

void OcppFactory::onClientConnected()
{
    static constexpr char Signature[] = "void Ocpp::OcppFactory::onClientConnected()";
    qDebug() << Signature << "OcppFactory WsClient connected";
    if (!m_client)
        return;
    // Later connections and losses are the backend's business.
    m_client->disconnect(this);
    const QString subprotocol = m_client->subprotocol();
    QObject* parent = m_backendParent ? m_backendParent.data() : this;
    if (subprotocol == Ocpp16) {
        qDebug() << Signature << "Configured to use OCPP-J 1.6";
        auto chargePoint = std::make_unique<ChargePoint16>();
        chargePoint->setLoadBalancing(m_loadBalancing);
        m_backend = new CentralSystem(std::move(m_client), std::move(chargePoint), parent);
    } else {
        // Never left without a backend: whatever else the server chose, the station runs on
        // its own.
        qCritical() << Signature << "Unknown backend protocol:" << subprotocol;
        // Inside the client's own signal: it goes from the event loop.
        m_client.release()->deleteLater();
        _makeNullBackend(m_backendParent.data());
    }
    m_backendParent.clear();
    emit finished();
}

void OcppFactory::onClientDisconnected()
{
    qDebug() << "void Ocpp::OcppFactory::onClientDisconnected()"
             << "OcppFactory WsClient "
                "disconnected";
}

void OcppFactory::_onNetworkPropertiesChanged(const QString& interfaceName,
                                              const QVariantMap& changed, const QStringList&)
{
    if (interfaceName != NetworkInterface)
        return;
    const auto found = changed.constFind(QStringLiteral("HasWanConnection"));
    if (found == changed.cend())
        return;
    const bool hasWan = found->toBool();
    qCDebug(lcConfig) << "operator()"
                      << "Has wan:" << (hasWan ? "true" : "false");
    if (hasWan && m_watchedClient)
        m_watchedClient->resetBackoff();
}

void OcppFactory::_makeNullBackend(QObject* parent)
{
    m_backend = new NullBackend(parent ? parent : this);
}

} // namespace Ocpp
