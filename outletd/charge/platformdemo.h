#pragma once

#include "clocktimer.h"
#include "platformdriver.h"

#include <array>
#include <functional>

// A self-contained simulation of a two-port board for demonstrations: at every period one
// port's CP state changes at random among A, B and C, and now and then its fuse trips (shown
// as CP F) until a later period restores it. Nothing here talks to hardware.
class PlatformDemo : public PlatformDriver {
    Q_OBJECT
public:
    // Fresh uniformly distributed 32-bit numbers.
    using RandomSource = std::function<quint32()>;

    // The change timer runs from here, one period of ChargeDurations::demoChange.
    explicit PlatformDemo(QObject* parent = nullptr);
    ~PlatformDemo() override;

    // Any uniform source will do; the process-wide generator by default.
    void setRandomSource(RandomSource source);

    bool setup() override;
    int portCount() override;
    bool isFuseOk(int port) override;
    bool contactorFeedback(int port) override;
    bool reservedFlag1() override;
    int reservedValue1() override;
    void setContactor(int port, bool closed) override;
    bool contactorDemand(int port) override;
    bool setPhaseOutput(int port, int phaseOutput) override;
    void reservedCommand(int value) override;
    bool reservedFlag2() override;
    bool reservedFlag3() override;
    Led* led(int port) override;
    EnergyMeter* energyMeter(int port) override;
    CpState cpState(int port) override;
    bool setChargeCurrent(int port, float amps) override;
    bool setResetLine(int port, bool released) override;
    bool reservedFlag4() override;
    bool reservedFlag5() override;
    bool reservedFlag6() override;
    bool reservedFlag7() override;
    void setReservedMode(int port, int value) override;
    int reservedMode(int port) override;
    int reservedValue2() override;
    bool reservedFlag8() override;
    bool reservedFlag9() override;

private Q_SLOTS:
    void _demoChange();

private:
    static constexpr int Ports = 2;

    // Uniform in [0, n).
    quint32 _draw(quint32 n);
    static bool _valid(int port) { return port >= 1 && port <= Ports; }

    std::array<bool, Ports> m_fuseOk{true, true};
    std::array<Led*, Ports> m_leds{};
    std::array<bool, Ports> m_contactor{false, false};
    std::array<int, Ports> m_mode{2, 2};
    std::array<CpState, Ports> m_cpState{CpState::A, CpState::A};
    ClockTimer m_changeTimer;
    RandomSource m_random;
};
