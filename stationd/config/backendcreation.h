#pragma once

#include "backendprotocol.h"
#include "stationlink.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class BackendFactory;
class DBusServiceBackend;
class SetupServices;

// The central-system backend as the settings describe it: each creation replaces the factory
// and, once the new backend exists, hands it to the session manager, the station and the
// firmware upgrade, in that order.
class BackendCreation : public QObject {
    Q_OBJECT
public:
    BackendCreation(SetupServices& services, StationSource station);
    ~BackendCreation() override;

    // Begins creating a backend for url. Returns the previous factory with the backend it keeps:
    // the caller lets it go once the rest of its applying is done, so that a backend made at once
    // is handed over before its predecessor disappears.
    [[nodiscard]] std::unique_ptr<BackendFactory> create(const QList<BackendProtocol>& protocols,
                                                         const QString& url);

    // The address of the station at the endpoint: the identity as one encoded path segment.
    static QString centralSystemUrl(const QString& endpoint, const QString& identity);

    // The backend-status object that follows each new backend's registration.
    void setBackendStatus(DBusServiceBackend* backendStatus);
    DBusServiceBackend* backendStatus() const;

Q_SIGNALS:
    // Each time a new backend has been handed to the station and the other holders.
    void created();

private Q_SLOTS:
    void _onBackendCreated();

private:
    SetupServices& m_services;
    StationSource m_station;
    std::unique_ptr<BackendFactory> m_backendFactory;
    QPointer<DBusServiceBackend> m_backendStatus;
};
