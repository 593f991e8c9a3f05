#pragma once

#include "alarmtypes.h"
#include "knenergymeter.h"
#include "phase.h"
#include "simplepowercontroller.h"

#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The power controller of a single installation behind a main fuse and a main meter: every pass
// it estimates the house's own load per phase and leaves the outlets what keeps the total below
// the fuse. A load that stays above it lowers the allowance, then lets one outlet charge, then
// shuts the phase down for two minutes with a station alarm.
class KnHomePowerController : public SimplePowerController {
    Q_OBJECT
public:
    enum class PhaseState : int {
        Normal = 0,
        OverCurrent = 1,
        CoolDown = 2,
        OverCurrentShutdown = 3,
        MainMeterFailure = 4,
    };

    // Where the shutdown alarm goes: the station's own alarms in the daemon.
    struct StationAlarms {
        std::function<void(Alarms::AlarmType, const QString&)> raise;
        std::function<void(Alarms::AlarmType)> clear;
    };

    // Owns the main meter; without one every phase reads as a failing meter.
    KnHomePowerController(int current, QList<Outlet*> outlets,
                          std::unique_ptr<kirnet::energy_meter::EnergyMeter> mainMeter,
                          StationAlarms alarms, QObject* parent = nullptr);
    ~KnHomePowerController() override;

    kirnet::energy_meter::EnergyMeter* mainMeter() const { return m_mainMeter.get(); }
    PhaseState phaseState(Phase phase) const;

    QMap<int, Ampacity> availableCurrentPerPhase() override;

private Q_SLOTS:
    void _updateLimit();

private:
    // The last three samples of a phase; a missing sample starts it over.
    class SampleWindow {
    public:
        void reset();
        void add(double sample);
        std::optional<double> average() const;
        bool isValid() const { return !m_invalid; }

    private:
        std::array<double, 3> m_values{0.0, 0.0, 0.0};
        int m_index = 0;
        bool m_invalid = true;
    };

    struct PhaseData {
        PhaseState state = PhaseState::Normal;
        std::optional<double> available = 0.0;
        double published = 0.0;
        std::int64_t lastPublish = 0;
        int shutdownTicks = 0;
        SampleWindow siteDraw;
        SampleWindow evDraw;
        double lastLoggedDraw = -1.0;
        int overdrawCount = 0;
        int overdraw5Count = 0;
        int overdraw10Count = 0;
    };

    PhaseData& _data(Phase phase) { return m_phases[size_t(phaseIndex(phase))]; }
    double _ownDraw(Phase phase) const;
    bool _evChargesOnPhase(Phase phase) const;
    // The fuse less the house's own load; the whole fuse when the station draws more than the
    // meter reads.
    double _leftByHouse(Phase phase);
    void _resetPhase(Phase phase);
    void _handleNormalState(Phase phase);
    void _handleOvercurrentState(Phase phase);
    void _handleOvercurrentShutdownState(Phase phase);
    void _handleMeterReadError(Phase phase);
    void _increaseOvercurrentMarginCounters(Phase phase, double overdraw);
    void _decreaseOvercurrentMarginCounters(Phase phase, double overdraw);
    std::optional<double> _calculateNextOverCurrentSetting(Phase phase);
    void _setEventualOvercurrentLimit(Phase phase);
    void _logTotalDraw();

    std::array<PhaseData, 3> m_phases;
    std::unique_ptr<kirnet::energy_meter::EnergyMeter> m_mainMeter;
    StationAlarms m_alarms;
    QTimer m_updateTimer;
    double m_fuseCurrent;
    std::int64_t m_lastLogTime;
    double m_margin20;
    double m_margin10;
    double m_margin5;
    double m_minCurrentOne = 0.0;
    double m_minCurrentSum = 0.0;
};

QString phaseStateToString(KnHomePowerController::PhaseState state);
