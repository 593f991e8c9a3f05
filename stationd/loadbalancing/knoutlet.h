#pragma once

#include "evsemanagertypes.h"
#include "knclock.h"
#include "knnode.h"
#include "phaseoutput.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <optional>

class KnConnectionHandler;

enum class OutletType : int {
    EVSE = 0,
    SCHUKO = 1,
    UNKNOWN = 2,
};

QString outletTypeToString(OutletType type);

// A leaf of the tree: one outlet of one station of the site. It learns its station's reports
// from the site link and hands the scheduler's result back to it.
class KnOutlet : public KnNode {
public:
    using ChargeState = EvseManagerTypes::ChargeState;

    // The configured minimum of a new outlet.
    static constexpr int DefaultMinimumCurrent = 6;

    explicit KnOutlet(int rating = 0);
    ~KnOutlet() override;

    int limit(Phase phase) const override;
    bool hasPhase(Phase phase) const override;
    int assignedCurrent(Phase phase) const override;
    int consumedCurrent(Phase phase) const override;
    int activeCount() const override;
    int chargingCount() const override;
    int activeEvsOnPhase(Phase phase) const override;
    int chargingEvsOnPhase(Phase phase) const override;
    bool isOutlet() const override { return true; }
    void addChild(KnNode* child) override;
    QList<KnOutlet*> outlets() const override;
    QList<KnFuse*> measuredFuses() const override { return {}; }
    int activeOutletsOnPhase(Phase phase) const override;
    PhaseCurrents measuredCurrents() const override { return m_measured; }
    QJsonObject toJson() const override;
    int usableCurrent() const override;
    double meterCurrent(Phase) const override { return 0.0; }

    virtual ChargeState chargeState() const { return m_chargeState; }
    virtual void setChargeState(ChargeState state);

    bool evUsesPhase(Phase phase) const;
    void setEvUsesPhase(Phase phase, bool uses);
    void clearEvUsesPhase() { m_evUsesPhaseKnown = false; }
    void updateLastSeen();
    // Silent for longer than the time-out and its margin, never heard since the controller
    // started, or back from offline without having confirmed its fallback or an assignment of
    // this controller: its station may still draw what it was last given, so it is budgeted at
    // its fallback.
    bool isOffline() const;
    // Silent for longer than the time-out and its margin (its station has fallen back by
    // then), counted from the start for one never heard.
    bool isLost() const;
    // What the station reports it holds at the outlet; none before it reported since the
    // controller started or since it was counted offline.
    std::optional<int> heldCurrent() const { return m_held; }
    void setHeldCurrent(int current);
    // What the controller counts the outlet at in this pass: its usable current, offline its
    // fallback allocation.
    int budgetedCurrent() const;
    // The station holds no more at the outlet than it is budgeted at. One that does not say
    // what it holds, or one never heard, counts as holding no more only once the start is past
    // (startHold false): by then it heard an assignment or has fallen back.
    bool holdsNoMoreThanBudgeted(bool startHold) const;
    bool hasBeenHeard() const { return m_heard; }
    // What the outlet may draw on the phase after this pass: the usable current on the phases
    // it draws on; offline, what it is budgeted at.
    int offeredCurrent(Phase phase) const;
    // The phases the usable current flows on: the switched output of a phase-switching
    // outlet, else the wired phases the EV uses.
    bool drawsOnPhase(Phase phase) const;
    PhaseOutput phaseAssignment() const;
    bool isThreePhase() const;
    int minAllowedCurrent() const;
    int maxAssignableCurrent(Phase phase) const;
    // The scheduler's assignment step: capped by the limit and what is available, 0 below the
    // minimum or without the phase. Returns what was stored.
    int assignCurrent(Phase phase, int wanted);
    // The feedback scheduler's step, capped by what is unused.
    int assignUnusedCurrent(Phase phase, int wanted);
    void clearAssignedCurrent();
    // What assignCurrent with 0 on every phase does, without asking the tree what is left.
    void clearAssignment();
    // What the station applies by itself while it cannot hear the controller; once per spell.
    void allocateFallback();
    void switchPhase(PhaseOutput output);
    void switchPhase(Phase phase);
    void syncFallback();
    bool remoteSetCurrent();
    // The usable current falls with this assignment (sent before the increases).
    bool isDecrease() const;
    // It rises, or moves to other phases.
    bool isIncrease() const;
    void setChargingPriority(int priority);
    bool needFirmwareUpgrade(const QString& controllerVersion) const;
    void setFirmwareVersion(const QString& version);
    void setOutletType(const QString& text);
    // This outlet's entry of the node configuration file: what its station last reported.
    // Reading applies the keys present; writing rewrites the file only when the entry changed.
    bool readNodeConfig();
    bool writeNodeConfig() const;
    QString outletTypeName() const { return outletTypeToString(m_outletType); }

    int evseId() const { return m_evseId; }
    void setEvseId(int evseId) { m_evseId = evseId; }
    Phase primaryPhase() const { return m_primaryPhase; }
    void setPrimaryPhase(Phase phase) { m_primaryPhase = phase; }
    bool phaseSwitching() const { return m_phaseSwitching; }
    void setPhaseSwitching(bool switching);
    void setPhaseConnected(Phase phase, bool connected);
    // The phases the tree wires a fixed outlet to, per site phase; its primary phase is the
    // first of them. What its station reports of its phases changes them no more.
    void setTreePhases(const std::array<bool, 3>& wired);
    bool hasTreePhases() const { return m_treePhases; }
    int fallbackCurrent() const { return m_fallbackCurrent; }
    void setFallbackCurrent(int current) { m_fallbackCurrent = current; }
    PhaseOutput fallbackOutput() const { return m_fallbackOutput; }
    void setFallbackOutput(PhaseOutput output) { m_fallbackOutput = output; }
    std::int64_t communicationTimeout() const { return m_communicationTimeout; }
    void setCommunicationTimeout(std::int64_t seconds);
    int maxAllowedAssignment() const { return m_maxAllowedAssignment; }
    void setMaxAllowedAssignment(int current) { m_maxAllowedAssignment = current; }
    void setMinAllowedCurrent(int current) { m_minAllowed = current; }
    void setMinCurrentOverride(int current) { m_minCurrentOverride = current; }
    void clearMinCurrentOverride() { m_minCurrentOverride = 0; }
    int platform() const { return m_platform; }
    void setPlatform(int platform) { m_platform = platform; }
    int stationPhaseRotation() const { return m_stationPhaseRotation; }
    void setStationPhaseRotation(int rotation) { m_stationPhaseRotation = rotation; }
    int chargingPriority() const { return m_chargingPriority; }
    OutletType outletType() const { return m_outletType; }
    bool offlineReported() const { return m_offlineReported; }
    // Counted offline: what it held and was sent is no longer known.
    void setOfflineReported(bool reported);
    bool hasHadOffer() const { return m_hadOffer; }
    KnClock::TimePoint stateChangedAt() const { return m_stateChangedAt; }
    void setMeasuredCurrent(Phase phase, double current) { m_measured.set(phase, current); }
    void setConnectionHandler(KnConnectionHandler* handler) { m_handler = handler; }
    KnConnectionHandler* connectionHandler() const { return m_handler; }
    QString connectionType() const { return QStringLiteral("mqtt"); }
    QString firmwareVersion() const { return m_firmwareVersion; }
    bool isFallbackAllocated() const { return m_fallbackAllocated; }
    bool isFallbackSynced() const { return m_fallbackSynced; }

    // The feedback scheduler's note at the end of a pass: when the outlet's offer of at least
    // its minimum began; it ends with the offer or the session.
    void noteOffer();
    // Charging, and its offer of at least its minimum or its start of charging, the later of
    // the two, lies within the minimum hold: the feedback scheduler keeps its minimum.
    bool isWithinMinimumHold() const;

    bool isNotSchuko() const { return m_outletType != OutletType::SCHUKO; }
    bool hasMeasuredCurrent() const;
    std::int64_t evseReadySeconds() const { return m_evseReadyTimer.elapsedMs() / 1000; }
    std::int64_t pausedSeconds() const { return m_pauseTimer.elapsedMs() / 1000; }

protected:
    int _limitCap(Phase phase) const override { return m_maxAllowedAssignment; }

private:
    void _setAssigned(Phase phase, int value);
    bool _evUsesOwnPhase() const;
    // An assignment replaces the fallback allocation; a switching outlet back online takes
    // the phases it had before.
    void _leaveFallback();
    void _logSent(const char* kind, int current, PhaseOutput output) const;
    // What a change of the usable current is measured against; -1 when nothing is known.
    int _knownBound() const;

    KnClock::TimePoint m_stateChangedAt;
    ChargeState m_chargeState = ChargeState::Disabled;
    int m_lastSentCurrent = -1;
    PhaseOutput m_lastSentPhaseOutput = PhaseOutput::Off;
    std::int64_t m_lastSeen = 0;
    bool m_heard = false;
    QDateTime m_lastKeepLog;
    int m_evseId = 0;
    QString m_firmwareVersion;
    int m_platform = 0;
    PhaseCurrents m_measured;
    std::array<int, 3> m_assigned{0, 0, 0};
    std::array<bool, 3> m_phaseConnected{true, true, true};
    bool m_treePhases = false;
    KnConnectionHandler* m_handler = nullptr;
    bool m_phaseSwitching = false;
    Phase m_primaryPhase = Phase::L1;
    int m_fallbackCurrent = 0;
    int m_maxAllowedAssignment = 0;
    int m_minAllowed = DefaultMinimumCurrent;
    int m_minCurrentOverride = 0;
    PhaseOutput m_fallbackOutput = PhaseOutput::All;
    PhaseOutput m_outputBeforeFallback = PhaseOutput::All;
    std::int64_t m_communicationTimeout = 0;
    std::int64_t m_offlineAfterSeconds = 0;
    std::optional<int> m_held;
    bool m_fallbackSynced = false;
    KnElapsedTimer m_evseReadyTimer;
    KnElapsedTimer m_pauseTimer;
    KnElapsedTimer m_offeredTimer;
    bool m_hadOffer = false;
    bool m_offlineReported = false;
    bool m_fallbackAllocated = false;
    int m_stationPhaseRotation = 0;
    std::array<bool, 3> m_evUsesPhase{true, true, true};
    bool m_evUsesPhaseKnown = false;
    int m_chargingPriority = 0;
    OutletType m_outletType = OutletType::UNKNOWN;
};
