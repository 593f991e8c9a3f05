/*
 * Asks SetupServices for a backend factory, waits for its finished signal and then starts the
 * backend and passes it on. The current factory is kept in m_backendFactory, and create() gives
 * the replaced one back to its caller. The finished signal may arrive inside create() itself, so
 * the member and the connection are in place before creation begins.
 */
#include "backendcreation.h"

#include "backend.h"
#include "backendfactory.h"
#include "dbusservicebackend.h"
#include "logging.h"
#include "setupservices.h"

#include <QUrl>

BackendCreation::BackendCreation(SetupServices& services, StationSource station)
    : m_services(services)
    , m_station(station)
{}

BackendCreation::~BackendCreation() = default;

std::unique_ptr<BackendFactory> BackendCreation::create(const QList<BackendProtocol>& protocols,
                                                        const QString& url)
{
    std::unique_ptr<BackendFactory> previous = std::move(m_backendFactory);
    m_backendFactory = m_services.createBackendFactory(protocols, url);
    if (m_backendFactory) {
        connect(m_backendFactory.get(), &BackendFactory::finished, this,
                &BackendCreation::_onBackendCreated);
        m_backendFactory->beginCreateBackend();
    } else {
        qCCritical(lcConfig) << "applySettings"
                             << "No backend factory; the station has no central-system link";
    }
    return previous;
}

// An identity "CP 1/2" at an endpoint ending in "/ocpp" gives "/ocpp/CP%201%2F2"; an endpoint that
// already ends in a slash gets no second one.
QString BackendCreation::centralSystemUrl(const QString& endpoint, const QString& identity)
{
    // Encoded, so that no identity can reach into the address's host, path or query.
    QString segment = QString::fromLatin1(QUrl::toPercentEncoding(identity));
    // Percent-encoding leaves dots alone, and a segment of one or two dots would be read as a
    // relative path step; ".." becomes "%2E%2E".
    if (segment == u"." || segment == u"..")
        segment.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    if (endpoint.endsWith(QLatin1Char('/')))
        return endpoint + segment;
    return endpoint + QLatin1Char('/') + segment;
}

void BackendCreation::setBackendStatus(DBusServiceBackend* backendStatus)
{
    m_backendStatus = backendStatus;
}

DBusServiceBackend* BackendCreation::backendStatus() const
{
    return m_backendStatus.data();
}

void BackendCreation::_onBackendCreated()
{
    qCDebug(lcConfig) << "onBackendCreated"
                      << "Backend created";
    Backend* backend = m_backendFactory ? m_backendFactory->backend() : nullptr;
    if (!backend) {
        qCCritical(lcConfig) << "onBackendCreated"
                             << "The factory made no backend";
        return;
    }
    backend->start();
    m_services.handBackendToSessionManager(backend);
    // Asked for at each hand-over, since the source may have no station.
    if (StationLink* station = m_station())
        station->setBackend(backend);
    m_services.handBackendToFirmwareUpgrade(backend);
    // Held by a QPointer, so a status object that has been deleted reads as null and is skipped.
    if (m_backendStatus)
        connect(backend, &Backend::backendRegistrationNotification, m_backendStatus.data(),
                &DBusServiceBackend::onBackendStatusChanged);
    emit created();
}
