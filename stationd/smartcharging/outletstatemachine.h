#pragma once

#include "chargecontrol.h"
#include "commontypes.h"
#include "outletstates.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class LocalPowerController;
class Outlet;
class OutletConnection;
class QTimer;
class SeccConnection;
class SessionManager;
class SlacConnection;

// The events of the machine; 6 and 11 are not assigned.
enum class OutletEvent : int {
    EvConnected = 0,
    EvDisconnected = 1,
    AuthorizeEvReceived = 2,
    IsoCommunicationReceived = 3,
    AuthorizeEv = 4,
    DeAuthorizeEv = 5,
    SlacParamRequestReceived = 7,
    SessionTerminated = 8,
    CommunicationTerminated = 9,
    StateTimeout = 10,
    SlacNoLinkReceived = 12,
};

// Decides for the vehicle at one outlet between basic charging and ISO 15118 high-level
// communication, from a fixed transition table; its states do the work. It holds the outlet's
// authorization and tells the outlet daemon and the session manager of its changes.
class OutletStateMachine : public QObject, public ChargeControl {
    Q_OBJECT
public:
    // The outlet a scheduler drives and the controller that drives it; either may be missing.
    struct PowerControl {
        std::function<Outlet*()> outlet;
        std::function<LocalPowerController*()> controller;
    };

    // Missing timers are created; the outlet daemon's connection and the session manager are
    // not owned. Without a session manager only the outlet daemon hears the machine.
    OutletStateMachine(unsigned outletId, OutletConnection* outletConnection,
                       SessionManager* sessions, std::shared_ptr<SeccConnection> secc,
                       std::shared_ptr<SlacConnection> slac,
                       std::shared_ptr<QTimer> stateTimer = {},
                       std::shared_ptr<QTimer> authTimer = {}, QObject* parent = nullptr);
    ~OutletStateMachine() override;

    // The machine of an outlet with the links its port has: SECC where it runs ISO 15118,
    // SLAC where it has a power-line modem.
    static std::unique_ptr<OutletStateMachine> create(const ChargeControl::Setup& setup,
                                                      SessionManager* sessions);

    // The outlet's requests, through the machine's signals.
    void authorize() override { Q_EMIT authorizeEv(); }
    void deauthorize() override { Q_EMIT deAuthorizeEv(); }
    void vehicleConnected() override { Q_EMIT evConnected(); }
    void vehicleDisconnected() override { Q_EMIT evDisconnected(); }

    void setPowerControl(PowerControl control) { m_powerControl = std::move(control); }
    void setConnectionTimeout(int seconds) override;
    void setSlacListen(bool on);
    // Asks the outlet daemon, through the session manager, for the control-pilot mode.
    void requestCpStateMode(CommonTypes::CpStateMode mode);
    void processEvent(std::optional<OutletEvent> event);
    // A session found running that this machine never saw start (left by an earlier run of
    // the daemon) was authorized then: it is taken up in basic charging, so that the power
    // controller's assignments reach the outlet again. Nothing while a vehicle is known.
    void adoptRunningSession() override;
    bool isAdopting() const { return m_adopting; }
    void _transition(std::unique_ptr<State> newState);

    unsigned outletId() const { return m_outletId; }
    OutletConnection* outletConnection() const { return m_outletConnection; }
    const std::shared_ptr<SeccConnection>& seccConnection() const { return m_seccConnection; }
    const std::shared_ptr<QTimer>& stateTimer() const { return m_stateTimer; }
    const std::shared_ptr<QTimer>& authTimer() const { return m_authTimer; }
    const QLoggingCategory& category() const { return m_category; }
    Outlet* outlet() const;
    LocalPowerController* powerController() const;
    void incrementSlacRetries() { ++m_slacRetries; }
    void resetSlacRetries() { m_slacRetries = 0; }
    void setHlcStarted(bool started) { m_hlcStarted = started; }

    OutletState currentState() const;
    bool isAuthorized() const { return m_authorized; }
    int slacRetries() const { return m_slacRetries; }
    bool hlcStarted() const { return m_hlcStarted; }
    bool runsIso() const;

Q_SIGNALS:
    void authorizeEv();
    void deAuthorizeEv();
    void evConnected();
    void evDisconnected();

private Q_SLOTS:
    void handleAuthTimeout();
    void handleStateTimeout();
    void handleAuthorizeEv();
    void handleDeAuthorizeEv();
    void handleEvConnected();
    void handleEvDisconnected();
    void handleAuthorizeEvReceived();
    void handleIsoCommunicationReceived();
    void handleSessionTerminated();
    void handleCommunicationTerminated();
    void handleSlacParamRequestReceived();
    void handleSlacNoLinkReceived();

private:
    void _start();
    void _configureTimers();
    void _tellDeauthorized();

    unsigned m_outletId;
    OutletConnection* m_outletConnection;
    QPointer<SessionManager> m_sessions;
    std::shared_ptr<SeccConnection> m_seccConnection;
    std::shared_ptr<SlacConnection> m_slacConnection;
    std::shared_ptr<QTimer> m_stateTimer;
    std::shared_ptr<QTimer> m_authTimer;
    // The category keeps a pointer to its name, so the name lives beside it.
    char m_categoryName[64];
    QLoggingCategory m_category;
    bool m_authorized = false;
    int m_slacRetries = 0;
    std::unique_ptr<State> m_currentState;
    bool m_hlcStarted = false;
    bool m_adopting = false;
    PowerControl m_powerControl;
};
