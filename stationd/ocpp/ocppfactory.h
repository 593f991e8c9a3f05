#pragma once

#include "backendfactory.h"
#include "backendprotocol.h"

#include <QList>
#include <QPointer>
#include <QString>

namespace Ocpp {

// Chooses the backend from the configured protocols. Without a protocol the station runs on
// its own with the null backend, made at once. This build has no central-system client, so a
// configured protocol also gets the null backend, handed over from the event loop as a
// connection's backend would be.
class OcppFactory : public BackendFactory {
    Q_OBJECT
public:
    OcppFactory(const QList<BackendProtocol>& protocols, const QString& endpoint,
                QObject* parent = nullptr);
    ~OcppFactory() override;

    Backend* backend() const override;
    QList<BackendProtocol> protocols() const { return m_protocols; }
    QString endpoint() const { return m_endpoint; }

public Q_SLOTS:
    void beginCreateBackend(QObject* parent = nullptr) override;

private:
    void _makeNullBackend(QObject* parent);

    QList<BackendProtocol> m_protocols;
    QString m_endpoint;
    QPointer<Backend> m_backend;
    // Bumped by every creation, so that a superseded queued hand-over does nothing.
    int m_creation = 0;
};

} // namespace Ocpp
