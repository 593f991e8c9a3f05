#pragma once

#include "localpowercontroller.h"
#include "phaseoutput.h"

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

private:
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
};
