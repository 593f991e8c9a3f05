/*
 * Decides whether an outlet may charge and under which tag. Tags arrive through the
 * AuthorizationHandler's signals, a remote start, a session kept over a restart, or the rule for
 * anonymous charging offline; each is checked against the outlet's state and reservation before it
 * becomes m_authorizedTag and authorize() tells the outlet. applySessionTag() later hands that tag
 * to the charge session, and sessionFinished() clears it. The order matters throughout: the tag is
 * stored before the outlet is authorized. When neither the backend nor local data could authorize
 * a tag, the outlet can be reported as faulted or disabled, as its settings say.
 */
#include "sessionauthorization.h"

#include "authorizationhandler.h"
#include "availabilitycontrol.h"
#include "backend.h"
#include "chargesession.h"
#include "chargestate.h"
#include "energymetersession.h"
#include "logging.h"
#include "outletcontext.h"
#include "outletsettings.h"
#include "reservationslot.h"
#include "stationservices.h"
#include "systemclock.h"
#include "temporarydisablereason.h"

#include <QTimer>

namespace {
using EvseManagerTypes::ChargeState;

constexpr int OpenAuthMode = 0;
constexpr int NormalAuthMode = 1;
// In the first authorization mode the tag is used up once the session exists.
constexpr int TagConsumedDelayMs = 200;
constexpr int AuthorizeStartedIndication = 1;
// Sent to the outlet daemon for a tag that is refused by a reservation or not needed.
constexpr int TagNotTakenIndication = 0;
// After a restart an interrupted session may be resumed within this many seconds of uptime.
constexpr qint64 ResumeWindowSeconds = 60;
constexpr qint64 OfflineAnonymousAfterSeconds = 25;
} // namespace

SessionAuthorization::SessionAuthorization(OutletContext& outlet, ReservationSlot& reservation,
                                           AvailabilityControl& availability, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
    , m_reservation(reservation)
    , m_availability(availability)
    , m_authorizedTag(std::make_shared<IdToken>())
    , m_evMac(outlet.settings().runsIso(outlet.port())
                  ? QStringLiteral("No EV connected")
                  : QStringLiteral("Charger is not configured to read MAC address"))
{}

// Until this is called m_handler is null, which is why its other uses test it first. The handler
// must outlive its use here, since only a plain pointer is kept.
void SessionAuthorization::connectHandler(AuthorizationHandler& handler)
{
    m_handler = &handler;
    connect(m_handler, &AuthorizationHandler::authorizedTag, this,
            &SessionAuthorization::handleAuthorizedTag);
    connect(m_handler, &AuthorizationHandler::authorizeFailure, this,
            &SessionAuthorization::handleAuthorizeFailed);
    connect(m_handler, &AuthorizationHandler::tagConsumed, this,
            &SessionAuthorization::handleTagConsumed);
    connect(m_handler, &AuthorizationHandler::authorizeStarted, this,
            &SessionAuthorization::handleAuthorizeStarted);
    connect(m_handler, &AuthorizationHandler::authorizeCancelled, this,
            &SessionAuthorization::handleAuthorizeCancelled);
}

// Touches only the flag and the outlet's signal. A caller with a tag sets m_authorizedTag first,
// so that a session started by the signal finds it.
void SessionAuthorization::authorize()
{
    m_evAuthorized = true;
    m_outlet.signalAuthorization(true);
}

// Leaves m_authorizedTag as it is; callers that give up the tag too replace it with an empty token
// themselves.
void SessionAuthorization::deauthorize()
{
    m_evAuthorized = false;
    m_outlet.signalAuthorization(false);
}

void SessionAuthorization::handleTagConsumed()
{
    // The outlet that used the tag keeps its own authorization.
    if (m_emittingTagConsumed)
        return;
    // Only an authorization still waiting for a vehicle is withdrawn; an outlet in any other state
    // is not touched.
    if (m_outlet.chargeState() == ChargeState::Authorized)
        deauthorize();
}

void SessionAuthorization::consumeTagLater()
{
    // Bound to this object, so the call is dropped if the object is destroyed during the delay.
    // The flag covers the emit alone: a tagConsumed() that comes back through the handler while it
    // runs is recognised as this outlet's own.
    QTimer::singleShot(TagConsumedDelayMs, this, [this] {
        m_emittingTagConsumed = true;
        Q_EMIT tagConsumed();
        m_emittingTagConsumed = false;
    });
}

bool SessionAuthorization::_isOnline()
{
    Backend* backend = m_outlet.backend();
    // Having no backend counts as offline, and so does a connection whose registration has not
    // been accepted.
    return backend && backend->registrationStatus() == Backend::OnlineAccepted;
}

// A tag stops a session when it equals the session's tag or belongs with it through a group.
// Equality is tested before the acceptance for the connector, so the tag that started a session
// can still end it after losing that acceptance. A group relation needs the acceptance.
bool SessionAuthorization::_stopsSession(const IdToken& tag, const ChargeSession& session)
{
    // An empty identifier would match every session without a tag.
    if (!tag.isValid())
        return false;
    const IdToken& sessionTag = *session.tag();
    if (tag == sessionTag)
        return true;
    if (!tag.isAcceptedForEvse(session.connectorId()))
        return false;
    // Covers a session started with the group's own tag: if it runs under "GROUP1", a tag whose
    // parent is "GROUP1" may stop it. The session tag's id is upper-cased for this, the parent id
    // is compared as it stands.
    const bool childOfSessionTag =
        !tag.parentIdTag().isEmpty() && tag.parentIdTag() == sessionTag.id().toUpper();
    return childOfSessionTag || tag.hasParent(sessionTag);
}

void SessionAuthorization::_logReservedByOther(const char* operation, const IdToken& tag)
{
    qCInfo(lcOcppReservation) << operation << "Outlet is reserved by other tag:" << tag.toString();
}

// Sorts a presented tag into one of several outcomes, and the order of the checks decides:
// withdraw an unused authorization, take note of it on an open outlet, stop a running session,
// ignore or refuse it, or authorize. Port 0 passes the filter of every outlet, so the same tag may
// go through this method on several of them.
void SessionAuthorization::handleAuthorizedTag(int port, std::shared_ptr<IdToken> tag)
{
    if (port != 0 && port != m_outlet.port())
        return;
    const QLoggingCategory& category = m_outlet.logCategory();
    // Replaces a null tag by an empty one, since the code below dereferences it without further
    // tests.
    if (!tag)
        tag = std::make_shared<IdToken>();
    m_outlet.refreshLedState();
    qCDebug(category) << "_handleAuthorizedTag"
                      << "Handle tag: " << tag->toString() << tag->parentIdTag();

    if (!m_outlet.isDaemonLinkValid()) {
        qCCritical(category) << "_handleAuthorizedTag"
                             << "DBus interface unavailable";
        return;
    }

    const ChargeState state = m_outlet.chargeState();
    // Compares the shared pointers, so this applies when the same token object is presented again,
    // not a different token with the same text.
    if (state == ChargeState::Authorized && tag == m_authorizedTag) {
        qCDebug(category) << "_handleAuthorizedTag"
                          << "Deauthorizing unused tag" << tag->toString();
        deauthorize();
        m_authorizedTag = std::make_shared<IdToken>();
        return;
    }

    // An open outlet needs no tag, unless it is reserved: then only the reservation's tag
    // authorizes it.
    if (m_outlet.getAuthMode() == OpenAuthMode && !m_reservation.isReserved()) {
        // Stored without authorizing: when a session gets its tag, applySessionTag() uses this
        // one, if valid, instead of the configured open tag.
        m_authorizedTag = tag;
        if (port != 0)
            m_outlet.indicate(TagNotTakenIndication);
        qCWarning(category) << "_handleAuthorizedTag"
                            << "Outlet is AlwaysOpen. No need for tags here";
        return;
    }

    ChargeSession& own = m_outlet.chargeSession();
    // Sessions of other outlets count too, so a tag in use elsewhere does not start a second
    // session. If tag A charges on outlet 2 and is presented with port 0, outlet 1 finds the
    // foreign session and returns, while outlet 2 stops its own.
    const QList<ChargeSession> sessions = m_outlet.services().activeSessions();
    qCDebug(category) << "_handleAuthorizedTag"
                      << "Active sessions: " << sessions.size();
    for (const ChargeSession& session : sessions) {
        qCDebug(category) << " * Session ID: " << session.id()
                          << "   Token: " << session.tag()->toString();
        if (!_stopsSession(*tag, session))
            continue;
        qCInfo(category) << "_handleAuthorizedTag"
                         << "Tag already in use";
        if (own.isValid() && session.id() == own.id()) {
            qCInfo(category) << "_handleAuthorizedTag"
                             << "Tag was registered. Deauthenticating";
            // The presented tag may be another one of the same group; the session carries it from
            // before the stop.
            if (own.tag() != tag)
                own.setTag(tag);
            m_outlet.stop(StopReason::Local);
            consumeTagLater();
        }
        return;
    }

    // A tag that is not taken leaves the authorized tag as it was, so a refused or surplus tag
    // never ends up in a later session.
    if (isActive(state))
        return;
    if (!isAvailable(state)) {
        qCDebug(category) << "_handleAuthorizedTag"
                          << "I'm faulty";
        return;
    }
    const bool reserved = m_reservation.isReserved();
    // Checked before the enabled flag, so a tag refused by the reservation is shown as refused,
    // and the outlet displays the reservation again a little later.
    if (reserved && !m_reservation.isReservedFor(tag)) {
        _logReservedByOther("_handleAuthorizedTag", *tag);
        m_outlet.indicate(TagNotTakenIndication);
        m_reservation.indicateLater();
        return;
    }
    // The flag matters only for a shared reader's tag that names no outlet. A tag with a port, or
    // one that holds the reservation, gets through on an outlet that is not enabled.
    if (!reserved && port == 0 && !m_enabled && m_outlet.settings().isRfidReaderShared()) {
        qCDebug(category) << "_handleAuthorizedTag"
                          << "Outlet is disabled for authentication";
        return;
    }

    m_authorizedTag = tag;
    // With a vehicle already connected the tag is used here, so other outlets that were authorized
    // and still wait are told to let go of theirs. Without a vehicle the authorization stays open
    // on each of them.
    if (state == ChargeState::Connected)
        consumeTagLater();
    authorize();
}

// Authorizes, where the rules allow it, before reporting the vehicle to the outlet; each way out
// calls vehicleConnected() exactly once. The result is false for an unknown authorization mode and
// for a restart with nothing kept to resume.
bool SessionAuthorization::handleVehicleConnected()
{
    const QLoggingCategory& category = m_outlet.logCategory();
    const int port = m_outlet.port();
    if (m_outlet.settings().runsIso(port))
        m_evMac = QStringLiteral("MAC address of EV could not be read");
    m_outlet.removeLimit(SUSPENDED_EVDISCONNECTED);

    const int mode = m_outlet.getAuthMode();
    qCInfo(category) << "_handleEvConnected"
                     << "Cable connected authmode is " << mode;
    // An open outlet authorizes at once, but a reservation suspends that: the vehicle is reported
    // and then waits for the right tag.
    if (mode == OpenAuthMode) {
        if (m_reservation.isReserved())
            qCInfo(lcOcppReservation) << "_handleEvConnected"
                                      << "Outlet is reserved. Waiting for the reservation's tag";
        else
            authorize();
        m_outlet.vehicleConnected();
        return true;
    }
    if (mode != NormalAuthMode) {
        qCCritical(category) << "_handleEvConnected"
                             << "Invalid authMode detected";
        m_outlet.vehicleConnected();
        return false;
    }

    qCDebug(category) << "_handleEvConnected"
                      << "Normal mode";
    StationServices& services = m_outlet.services();
    const qint64 uptime = services.programUptimeSeconds();
    const bool resumeAllowed = _resumeAllowed();
    bool resumed = false;
    // Resuming is limited to the first minute of uptime. A vehicle connected after 20 seconds is
    // still covered, with 40 seconds left; at 60 seconds the block is skipped.
    if (uptime < ResumeWindowSeconds && resumeAllowed) {
        if (m_outlet.chargeState() == ChargeState::Disabled) {
            m_outlet.vehicleConnected();
            return true;
        }
        qCInfo(category) << "_handleEvConnected"
                         << "Vantrel recently started. Allowing charge";
        qCInfo(category) << "_handleEvConnected"
                         << "Charge allowed for" << ResumeWindowSeconds - uptime << "S more";

        const ChargeSession kept = services.takeRestartSession(port);
        const std::shared_ptr<IdToken> keptTag = kept.tag();
        // Three cases: a valid session may be resumed if its age allows, a tag without a session
        // is validated afresh, and with neither the method ends with false. A session that is too
        // old or refused falls through to the offline rule below.
        if (kept.isValid()) {
            // Only a session that really may be resumed authorizes the outlet.
            if (_mayResume(kept)) {
                qCDebug(category) << "_handleEvConnected"
                                  << "Starting with the previously used credentials: "
                                  << keptTag->toString();
                resumed = _restartStart(keptTag->toString());
            }
        } else if (keptTag->isValid()) {
            qCInfo(category) << "_handleEvConnected"
                             << "Resuming session with no sessionID, just tag: "
                             << keptTag->toString() << ". Assuming previous HardReset";
            // The outlet is not authorized here. The tag goes through the handler like a presented
            // one, and a positive answer is expected through authorizedTag.
            if (m_handler)
                m_handler->_validateRfidTag(keptTag->evseId(), keptTag->toString());
            m_outlet.vehicleConnected();
            return true;
        } else {
            m_outlet.vehicleConnected();
            return false;
        }
    }

    // A resumed session keeps its tag; the anonymous rule is for vehicles without one.
    if (!resumed && m_outlet.settings().value(Setting::AllowOfflineTxWithoutId).toBool() &&
        uptime > OfflineAnonymousAfterSeconds && !_isOnline()) {
        if (m_reservation.isReserved()) {
            qCInfo(lcOcppReservation) << "_handleEvConnected"
                                      << "Outlet is reserved. No anonymous charging";
        } else {
            qCWarning(category)
                << "_handleEvConnected"
                << "System offline. Allowing anonymous charging per AllowOfflineTxWithoutId";
            // The empty token makes applySessionTag() fall back to the configured open tag, and
            // keeps an earlier tag out of this session.
            m_authorizedTag = std::make_shared<IdToken>();
            authorize();
        }
    }
    m_outlet.vehicleConnected();
    return true;
}

void SessionAuthorization::handleVehicleDisconnected()
{
    if (m_outlet.settings().runsIso(m_outlet.port()))
        m_evMac = QStringLiteral("No EV connected");
}

// Accepts an age from 1 second up to, but not including, the timeout: with 300, an age of 299
// resumes while 0 and 300 do not. A missing stop time gives -1 and a stop time ahead of the clock
// a negative age, so both are refused. A timeout of 1 or less resumes nothing.
bool SessionAuthorization::_mayResume(const ChargeSession& kept)
{
    const QDateTime stopped = kept.stopTime();
    const qint64 age = stopped.isValid() ? stopped.secsTo(m_outlet.clock().currentUtc()) : -1;
    const int timeout = m_outlet.settings().value(Setting::ResetResumeTransactionTimeout).toInt();
    if (age >= 1 && age < timeout)
        return true;
    qCInfo(m_outlet.logCategory())
        << "_mayResume"
        << "Previous session can not be resumed, stopped" << age << "s ago";
    return false;
}

bool SessionAuthorization::_resumeAllowed()
{
    OutletSettings& settings = m_outlet.settings();
    return settings.value(Setting::ResetResume).toBool() ||
           settings.value(Setting::ZeReady).toBool();
}

// Gives the tag of a kept session that may be resumed, or null. On success it may also set
// m_resumeReading, so a caller that then rejects the tag has to reset that reading.
std::shared_ptr<IdToken> SessionAuthorization::_resumableTag()
{
    const bool resumeAllowed = _resumeAllowed();
    StationServices& services = m_outlet.services();
    if (!resumeAllowed || services.programUptimeSeconds() >= ResumeWindowSeconds)
        return nullptr;
    const ChargeSession kept = services.takeRestartSession(m_outlet.port());
    if (!kept.isValid() || !kept.tag()->isValid() || !_mayResume(kept))
        return nullptr;
    // The last reading is used only if it is not below the start reading, which would give the
    // session a negative energy.
    if (kept.startEnergy().isValid() && !(kept.stopEnergy() < kept.startEnergy()))
        m_resumeReading = kept.stopEnergy();
    // Built from the text alone, so the resumed tag does not share the kept session's token
    // object.
    return std::make_shared<IdToken>(kept.tag()->toString());
}

// Handles a vehicle found charging already: it either resumes the kept session or withdraws the
// authorization. True means the outlet is authorized under the resumed tag.
bool SessionAuthorization::adoptChargingVehicle()
{
    const QLoggingCategory& category = m_outlet.logCategory();
    if (std::shared_ptr<IdToken> tag = _resumableTag()) {
        // A reservation made for somebody else outranks the interrupted session, which then ends
        // in the withdrawal below.
        if (!m_reservation.isReserved() || m_reservation.isReservedFor(tag)) {
            qCInfo(category) << "_adoptChargingVehicle"
                             << "Resuming the interrupted session of" << tag->toString();
            m_authorizedTag = std::move(tag);
            authorize();
            return true;
        }
    }
    // _resumableTag() may have set the reading before the reservation ruled its tag out; left in
    // place, it could end up in an unrelated session.
    m_resumeReading.reset();
    // Never a transaction for a tag nobody presented: no current until one authorizes it.
    qCWarning(category) << "_adoptChargingVehicle"
                        << "Vehicle charging without an authorization of this run. "
                           "Withdrawing it until a tag or a remote start authorizes it";
    deauthorize();
    return false;
}

// Unlike handleAuthorizedTag(), this does not search the active sessions or validate the tag; the
// caller has already checked that the kept session may be resumed. False leaves the authorized tag
// unchanged.
bool SessionAuthorization::_restartStart(const QString& tagText)
{
    const QLoggingCategory& category = m_outlet.logCategory();
    if (!isAvailable(m_outlet.chargeState())) {
        qCInfo(category) << "restartStart"
                         << "unauthorizable outlet";
        return false;
    }
    auto token = std::make_shared<IdToken>(tagText);
    if (m_reservation.isReserved() && !m_reservation.isReservedFor(token)) {
        _logReservedByOther("restartStart", *token);
        return false;
    }
    qCInfo(category) << "restartStart" << tagText << "on authorizable outlet";
    m_authorizedTag = std::move(token);
    authorize();
    return true;
}

// Follows the same steps as _restartStart(), but marks the token's source first, so that a session
// started by it can be told from one started at the reader. On false nothing has changed, and the
// caller can refuse the request.
bool SessionAuthorization::remoteStart(const QString& idTag)
{
    const QLoggingCategory& category = m_outlet.logCategory();
    if (!isAvailable(m_outlet.chargeState())) {
        qCInfo(category) << "remoteStart"
                         << "RemoteStart on unavailable outlet";
        return false;
    }
    auto token = std::make_shared<IdToken>(idTag);
    token->setAuthorizationSource(IdToken::AuthorizationSource::RemoteStart);
    if (m_reservation.isReserved() && !m_reservation.isReservedFor(token)) {
        _logReservedByOther("remoteStart", *token);
        return false;
    }
    if (token->isAdHocPayment())
        qCInfo(category) << "remoteStart"
                         << "RemoteStart on available outlet, using ad-hoc payment";
    else
        qCInfo(category) << "remoteStart"
                         << "RemoteStart on available outlet";
    // Moved only after the last use of token above, since it is null from here on.
    m_authorizedTag = std::move(token);
    authorize();
    return true;
}

void SessionAuthorization::handleAuthorizeCancelled(int port)
{
    if (port != 0 && port != m_outlet.port())
        return;
    m_outlet.refreshLedState();
    // A session that already runs is not affected; just an authorization still waiting is
    // withdrawn, together with its tag.
    if (m_outlet.chargeState() == ChargeState::Authorized) {
        deauthorize();
        m_authorizedTag = std::make_shared<IdToken>();
    }
}

void SessionAuthorization::handleAuthorizeStarted(int port)
{
    // A busy or faulty outlet does not show that an authorization has begun.
    if ((port == 0 || port == m_outlet.port()) && isAvailable(m_outlet.chargeState()))
        m_outlet.services().indicateOutlet(port, AuthorizeStartedIndication);
}

void SessionAuthorization::handleAuthorizeFailed(int port)
{
    if (port != 0 && port != m_outlet.port())
        return;
    m_outlet.refreshLedState();
    // Charging profiles that came with a remote start have no transaction to apply to once it
    // fails. The flag is cleared as well, so a later failure does not remove profiles that belong
    // to something else.
    if (m_remoteStartProfilePending) {
        m_outlet.services().clearTxProfiles(m_outlet.port());
        m_remoteStartProfilePending = false;
    }
}

// Gives the session the authorized tag or, if that is empty, the open tag configured for this
// outlet. The fallback is expected in open mode; in normal mode it happens after anonymous offline
// charging, for instance, and is logged as a warning.
void SessionAuthorization::applySessionTag()
{
    std::shared_ptr<IdToken> tag = m_authorizedTag;
    if (!tag || !tag->isValid()) {
        const QLoggingCategory& category = m_outlet.logCategory();
        const QString openTag =
            m_outlet.settings()
                .value(m_outlet.port() == 1 ? Setting::Outlet1OpenTag : Setting::Outlet2OpenTag)
                .toString();
        if (m_outlet.getAuthMode() == NormalAuthMode)
            qCWarning(category) << "_setSessionTag"
                                << "Setting OpenTag in AuthMode Normal:" << openTag;
        else
            qCInfo(category) << "_setSessionTag"
                             << "Setting OpenTag in AuthMode Open:" << openTag;
        tag = std::make_shared<IdToken>(openTag);
        tag->setAuthorizationSource(IdToken::AuthorizationSource::OpenTag);
    }
    m_outlet.chargeSession().setTag(tag);
    // The meter session gets the same token, so its record and the charge session name the same
    // user.
    if (const std::shared_ptr<EnergyMeterSession> meterSession = m_outlet.energyMeterSession())
        meterSession->setInfoFromToken(*tag);
}

// Replaces the tag of the running session only. m_authorizedTag and the meter session keep what
// applySessionTag() gave them.
void SessionAuthorization::updateSessionTag(IdToken token)
{
    const QLoggingCategory& category = m_outlet.logCategory();
    ChargeSession& session = m_outlet.chargeSession();
    if (!session.isValid()) {
        qCWarning(category) << "updateSessionTag"
                            << "No session!";
        return;
    }
    qCCritical(category) << "updateSessionTag"
                         << "is being updated to " << token.toString()
                         << static_cast<int>(token.type());
    // The token is moved after the log line above has read it.
    session.setTag(std::make_shared<IdToken>(std::move(token)));
}

// Clears the flag without signalAuthorization(), unlike deauthorize(). The empty token keeps the
// finished session's tag from being used for the next one.
void SessionAuthorization::sessionFinished()
{
    _evaluateAuthenticationAbility();
    m_authorizedTag = std::make_shared<IdToken>();
    m_evAuthorized = false;
}

void SessionAuthorization::_evaluateAuthenticationAbility()
{
    const QLoggingCategory& category = m_outlet.logCategory();
    qCDebug(category) << "_evaluateAuthenticationAbility"
                      << "Checking authentication ability";
    // Nothing to judge while the backend can answer or a session is still running.
    if (_isOnline() || m_outlet.chargeSession().isValid())
        return;
    // Any entry in the cache or the local list counts, as a known tag can then be accepted without
    // the backend.
    const bool cached = m_handler && (m_handler->cacheSize() > 0 || m_handler->localListSize() > 0);
    if (m_outlet.getAuthMode() == OpenAuthMode ||
        m_outlet.settings().value(Setting::AllowOfflineTxForUnknownId).toBool() || cached) {
        qCDebug(category) << "_evaluateAuthenticationAbility"
                          << "Authetication is possible";
        return;
    }
    qCDebug(category) << "_evaluateAuthenticationAbility"
                      << "Authetication is NOT possible";
    _reportAuthenticationImpossible();
}

// The fault setting wins when both are on; with neither set, the outlet stays as it is.
void SessionAuthorization::_reportAuthenticationImpossible()
{
    if (m_outlet.settings().value(Setting::FaultedWhenTxnStartNotPossible).toBool())
        m_outlet.setDaemonAlarm(Alarms::AlarmType::SessionAuthenticationNotPossible, true);
    else if (m_outlet.settings().value(Setting::UnavailableWhenTxnStartNotPossible).toBool())
        m_availability.temporaryDisable(
            StopReason::Other, TemporaryDisableReason::SessionAuthenticationNotPossible, false);
}

void SessionAuthorization::handleBackendStatusChanged(bool online)
{
    qCDebug(m_outlet.logCategory()) << "handleBackendStatusChanged"
                                    << "Backend status:" << (online ? "Connected" : "Disconnected");
    // Coming online lifts both the disabling and the alarm, whichever was used, so a setting
    // changed in the meantime leaves neither behind.
    if (online) {
        m_availability.temporaryEnable(TemporaryDisableReason::SessionAuthenticationNotPossible);
        m_outlet.setDaemonAlarm(Alarms::AlarmType::SessionAuthenticationNotPossible, false);
    } else if (m_availability.isOperative()) {
        _evaluateAuthenticationAbility();
    } else {
        _reportAuthenticationImpossible();
    }
}

// Halves the light of an outlet that is not enabled, rounding down: 75 becomes 37.
// handleAuthorizedTag() reads the flag for tags from a shared reader.
void SessionAuthorization::setEnabled(bool enabled)
{
    m_enabled = enabled;
    const int brightness = m_outlet.settings().value(Setting::LightIntensity).toInt();
    m_outlet.services().setOutletBrightness(m_outlet.port(), enabled ? brightness : brightness / 2);
}
