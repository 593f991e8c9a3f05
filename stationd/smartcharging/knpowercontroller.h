#pragma once

#include "localpowercontroller.h"
#include "phaseoutput.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <optional>

class KnDuzConnection;

// The power controller of a node of a load-balanced site: applies the site controller's
// assignments within the station's own limits, shares with a charging neighbour on a common
// phase, reports the outlets back, and falls back to configured currents while the controller
// is silent.
class KnPowerController : public LocalPowerController {
    Q_OBJECT
public:
    // Takes the link as a child; without one the node falls back once the time-out passes.
    KnPowerController(int current, QList<Outlet*> outlets, QObject* parent = nullptr,
                      KnDuzConnection* connection = nullptr);
    ~KnPowerController() override;

    // The station's node controller; none when the station's controller is another kind.
    static KnPowerController* instance();

    std::optional<Ampacity> assignedCurrent(int port) const;
    void setAssignedCurrent(int port, Ampacity current);
    void assignPhaseOutput(int port, PhaseOutput output);
    // The controller sent the port's fallback again: it has heard the node since the node was
    // away, and what it assigns from now on counts.
    void confirmFallback(int port);
    // Whether the port keeps to its fallback until the controller has heard the node again.
    bool isAwaitingController(int port) const;
    // The controller the node follows; none in fallback or before one is known.
    std::optional<QString> getConnectedKNC() const;

    bool isFallbackActive() const { return m_fallbackActive; }
    const QTimer& fallbackTimer() const { return m_duzTimeoutTimer; }

public Q_SLOTS:
    void scheduleNow() override;
    void setTempLimit(Ampacity limit) override;

private Q_SLOTS:
    void _assignFallbackCurrent();
    void _notifyStationcore();
    void _reportCurrents();
    void _outletCurrentChanged(int port);
    void _handleDuzTimeout();
    void _restartDuzTimeout();
    void _updateCommunicationTimeout(std::chrono::seconds timeout);
    void _awaitController();
    void _onOfflineCounted();

private:
    // Fallback for every outlet, each held there until the controller has heard the node again.
    void _engageFallback();
    // A node whose loop stood still nearly as long as the time-out may count as offline at the
    // controller, which budgets it at its fallback; and the outlet daemon's lease may be gone.
    void _checkStall();
    void _renewLeases();
    void _renewLease(Outlet* outlet);
    // What the outlet daemon was given for the outlet, once this node gave it an assignment or
    // its fallback.
    void _publishHeld(Outlet* outlet);
    // What the fallback pass gives the outlet: its fallback current while active, else 0.
    Ampacity _fallbackCurrent(Outlet* outlet) const;
    // The fallback pass's current: no more than the last assignment until the controller has
    // surely counted the node offline, since until then it counts the outlet at that.
    Ampacity _fallbackWithin(Outlet* outlet) const;
    // How long after the node last heard its controller the controller has surely counted it
    // offline and lowered the others for its fallback.
    qint64 _offlineCountedAfterMs() const;
    Ampacity _calculateCurrentAssignment(Outlet* outlet) const;
    void _setCurrentAssignment(Outlet* outlet);
    Outlet* _outlet(int port) const;
    bool _validPort(int port) const { return port >= 1 && port <= m_assignedCurrents.size(); }

    KnDuzConnection* m_connection;
    bool m_fallbackActive = false;
    QTimer m_duzTimeoutTimer;
    QTimer m_notifyTimer;
    QTimer m_reportTimer;
    QList<std::optional<Ampacity>> m_assignedCurrents;
    QList<bool> m_awaitingController;
    // This run gave the outlet an assignment or its fallback.
    QList<bool> m_given;
    // Since the node last reported and renewed the leases.
    QElapsedTimer m_sinceReport;
    // Since the node last heard its controller, or since its start.
    QElapsedTimer m_sinceHeard;
    // The last assignment the controller gave each outlet in this run, what it counts it at.
    QList<std::optional<Ampacity>> m_lastAssigned;
    QTimer m_offlineCountedTimer;
};
