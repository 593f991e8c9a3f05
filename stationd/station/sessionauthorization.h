#pragma once

#include "energy.h"
#include "idtoken.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class AuthorizationHandler;
class AvailabilityControl;
class ChargeSession;
class OutletContext;
class ReservationSlot;

// Who may charge at an outlet: the tags the authorization handler reports, remote starts, the
// resumption of a session after a restart, open and anonymous charging; the tag the next
// session carries; whether the outlet can authenticate at all while offline; and the vehicle's
// MAC address.
class SessionAuthorization : public QObject {
    Q_OBJECT
public:
    SessionAuthorization(OutletContext& outlet, ReservationSlot& reservation,
                         AvailabilityControl& availability, QObject* parent = nullptr);

    // Listens to the station's authorization handler from now on.
    void connectHandler(AuthorizationHandler& handler);
    // The handler's reports; port 0 is the station's shared reader.
    void handleAuthorizedTag(int port, std::shared_ptr<IdToken> tag);
    void handleAuthorizeCancelled(int port);
    void handleAuthorizeStarted(int port);
    void handleAuthorizeFailed(int port);

    // The vehicle may charge, or no longer; the charge control is told.
    void authorize();
    void deauthorize();
    // This run has authorized the vehicle (a tag, a remote or local start, an open or anonymous
    // outlet). A vehicle that charges without it was authorized by a run before.
    bool isEvAuthorized() const { return m_evAuthorized; }
    // A vehicle found charging with no authorization of this run: resumes the session of the
    // run before under its own tag where that may be resumed; otherwise the authorization is
    // withdrawn. False when no session may open.
    bool adoptChargingVehicle();
    // The reading the resumed session's row was closed at, once; none when nothing was resumed.
    std::optional<Energy> takeResumeReading() { return std::exchange(m_resumeReading, {}); }
    bool remoteStart(const QString& idTag);
    // The cable is plugged in: open, resumed or anonymous charging may authorize it at once.
    bool handleVehicleConnected();
    void handleVehicleDisconnected();

    // The tag the current or next session carries; an empty token when there is none.
    std::shared_ptr<IdToken> authorizedTag() const { return m_authorizedTag; }
    // The new session takes the authorized tag, or the outlet's open tag.
    void applySessionTag();
    void updateSessionTag(IdToken token);
    // A session is closed: its authorization goes, and the outlet may lose its way to
    // authenticate.
    void sessionFinished();
    // Used up once its session exists; other outlets waiting with it give it up.
    void consumeTagLater();
    // Any outlet has used its tag: one still waiting in Authorized gives its authorization up.
    void handleTagConsumed();
    void handleBackendStatusChanged(bool online);

    // Whether this outlet takes authorizations now; its LEDs are dimmed to half while not.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    bool remoteStartProfilePending() const { return m_remoteStartProfilePending; }
    void setRemoteStartProfilePending(bool pending) { m_remoteStartProfilePending = pending; }
    QString evMacAddress() const { return m_evMac; }
    void setEvMacAddress(const QString& mac) { m_evMac = mac; }

Q_SIGNALS:
    void tagConsumed();

private:
    bool _restartStart(const QString& tagText);
    // The settings let a session interrupted by a restart go on.
    bool _resumeAllowed();
    // The tag of the port's session closed by the restart, when the resume rules allow it.
    std::shared_ptr<IdToken> _resumableTag();
    // The session closed by the restart ended recently enough to be resumed.
    bool _mayResume(const ChargeSession& kept);
    void _evaluateAuthenticationAbility();
    void _reportAuthenticationImpossible();
    // A backend is there and has accepted the station's registration.
    bool _isOnline();
    // True when the tag may stop that session: the same tag, or an accepted one of its group.
    static bool _stopsSession(const IdToken& tag, const ChargeSession& session);
    // Logs the refusal of a tag that does not hold the outlet's reservation.
    static void _logReservedByOther(const char* operation, const IdToken& tag);

    OutletContext& m_outlet;
    ReservationSlot& m_reservation;
    AvailabilityControl& m_availability;
    AuthorizationHandler* m_handler = nullptr;
    std::shared_ptr<IdToken> m_authorizedTag;
    bool m_evAuthorized = false;
    bool m_enabled = true;
    // Set while this outlet's own tagConsumed comes back through the authorization handler.
    bool m_emittingTagConsumed = false;
    bool m_remoteStartProfilePending = false;
    QString m_evMac;
    std::optional<Energy> m_resumeReading;
};
