#include "daemonlinks.h"

#include "authorizationhandler.h"
#include "chargesession.h"
#include "embeddedstation.h"
#include "energymetersession.h"
#include "idtoken.h"
#include "indicationtype.h"
#include "outlet.h"
#include "sessionmanager.h"

bool DaemonSessionStationLink::hasOutlet(int port) const
{
    return EmbeddedStation::instance()->outlet(port) != nullptr;
}

std::optional<QString> DaemonSessionStationLink::meterSessionOcmf(int port) const
{
    Outlet* outlet = EmbeddedStation::instance()->outlet(port);
    if (!outlet)
        return std::nullopt;
    const std::shared_ptr<EnergyMeterSession> session = outlet->energyMeterSession();
    if (!session)
        return std::nullopt;
    return session->ocmfFile();
}

void DaemonSessionStationLink::handleTimeChanged()
{
    EmbeddedStation::instance()->handleTimeChanged();
}

void linkAuthorizationHandler()
{
    AuthorizationHandler& authorization = AuthorizationHandler::instance();
    authorization.setLinks({
        [](const IdToken& tag) {
            const SessionManager* sessions = SessionManager::instance();
            if (!sessions)
                return false;
            const QList<ChargeSession> running = sessions->activeSessions();
            for (const ChargeSession& session : running) {
                if (session.tag() && *session.tag() == tag)
                    return true;
            }
            return false;
        },
        [](int port, int indication) {
            EmbeddedStation::instance()->indicate(uchar(port),
                                                  static_cast<IndicationType>(indication));
        },
        [](int port) {
            if (SessionManager* sessions = SessionManager::instance())
                sessions->notifyEvseDeauthorized(port);
        },
    });
}
