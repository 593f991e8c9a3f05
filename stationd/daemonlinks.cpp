/*
 * Carries requests from the session manager, the authorization handler and the LED connection to
 * the station. The station is looked up through EmbeddedStation::instance() at each use, and a
 * missing station or outlet gives an empty answer or no action. The two link functions install
 * callbacks that run later, so these look the station up inside and hold the session manager
 * through a QPointer, which turns null when the manager is destroyed.
 */
#include "daemonlinks.h"

#include "authorizationhandler.h"
#include "chargesession.h"
#include "embeddedstation.h"
#include "energymetersession.h"
#include "idtoken.h"
#include "indicationtype.h"
#include "ledmanagerconnection.h"
#include "outlet.h"
#include "powercontrol.h"
#include "sessionmanager.h"

#include <QPointer>

namespace {
// Bus calls may arrive before set-up has built the station.
Outlet* outletAt(int port)
{
    EmbeddedStation* station = EmbeddedStation::instance();
    return station ? station->outlet(port) : nullptr;
}

void scheduleNow()
{
    EmbeddedStation* station = EmbeddedStation::instance();
    // Covers both a missing station and a station without a power controller.
    if (PowerControl* controller = station ? station->powerController() : nullptr)
        controller->scheduleNow();
}
} // namespace

bool DaemonSessionStationLink::hasOutlet(int port) const
{
    return outletAt(port) != nullptr;
}

std::optional<QString> DaemonSessionStationLink::meterSessionOcmf(int port) const
{
    Outlet* outlet = outletAt(port);
    if (!outlet)
        return std::nullopt;
    // The shared pointer is held in a local, so the meter session stays alive while its file is
    // read, even if the outlet drops it.
    const std::shared_ptr<EnergyMeterSession> session = outlet->energyMeterSession();
    if (!session)
        return std::nullopt;
    return session->ocmfFile();
}

void DaemonSessionStationLink::handleTimeChanged()
{
    if (EmbeddedStation* station = EmbeddedStation::instance())
        station->handleTimeChanged();
}

void DaemonSessionStationLink::startSession(int port)
{
    if (Outlet* outlet = outletAt(port))
        outlet->remoteStart(QString());
}

void DaemonSessionStationLink::stopSession(int port)
{
    if (Outlet* outlet = outletAt(port))
        outlet->stop(StopReason::Other);
}

void DaemonSessionStationLink::pauseSession(int port)
{
    if (Outlet* outlet = outletAt(port)) {
        outlet->pause();
        // Scheduling comes after the pause, so the controller runs with the outlet's new state in
        // place; resumeSession() keeps the same order.
        scheduleNow();
    }
}

void DaemonSessionStationLink::resumeSession(int port)
{
    if (Outlet* outlet = outletAt(port)) {
        outlet->resume();
        scheduleNow();
    }
}

std::optional<ChargeSession> DaemonSessionStationLink::outletSession(int port) const
{
    Outlet* outlet = outletAt(port);
    if (!outlet)
        return std::nullopt;
    const ChargeSession* session = outlet->session();
    // Three answers are kept apart: no value for a missing outlet, a default ChargeSession for an
    // outlet without a session, and otherwise a copy that does not depend on the outlet's own
    // object.
    return session ? *session : ChargeSession();
}

std::optional<QString> DaemonSessionStationLink::evMacAddress(int port) const
{
    if (Outlet* outlet = outletAt(port))
        return outlet->evMacAddress();
    return std::nullopt;
}

void linkAuthorizationHandler(SessionManager& sessionManager)
{
    AuthorizationHandler& authorization = AuthorizationHandler::instance();
    // The handler outlives the manager.
    const QPointer<SessionManager> manager(&sessionManager);
    // The links are matched by position: whether a tag has an active session, showing an
    // indication, and reporting a deauthorized port. Reordering them here needs the same change in
    // the receiving type.
    authorization.setLinks({
        [manager](const IdToken& tag) {
            // Once the manager is gone no session can be found, so the tag counts as not in use.
            const SessionManager* sessions = manager.data();
            if (!sessions)
                return false;
            const QList<ChargeSession> running = sessions->activeSessions();
            for (const ChargeSession& session : running) {
                // A session may have no tag; testing that first keeps the comparison from
                // dereferencing nothing.
                if (session.tag() && *session.tag() == tag)
                    return true;
            }
            return false;
        },
        [](int port, int indication) {
            if (EmbeddedStation* station = EmbeddedStation::instance())
                station->indicate(uchar(port), static_cast<IndicationType>(indication));
        },
        [manager](int port) {
            if (manager)
                manager->notifyEvseDeauthorized(port);
        },
    });
}

void linkLedManager()
{
    // The function gathers the states when it is called, not when it is installed, so a restarted
    // indicator gets the present ones. Each pair is the port and then the charge state as a
    // number; the list is empty while there is no station.
    LedManagerConnection::instance().setOutletStates([] {
        QList<std::pair<int, int>> states;
        if (EmbeddedStation* station = EmbeddedStation::instance()) {
            for (const Outlet* outlet : station->outlets())
                states.append({outlet->port(), int(outlet->chargeState())});
        }
        return states;
    });
}
