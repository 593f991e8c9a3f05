#pragma once

#include "platformdriver.h"

#include <QList>

class ModbusOcu;

// The board of normal operation: every port is served by an outlet control unit on the
// control-unit line (unit address 80 + port), which switches its contactor and supervises it
// itself. A port outside 1 to 2, above the port count or without a control unit gets the
// fallback answers (false, null, X).
class PlatformOcuBased : public PlatformDriver {
    Q_OBJECT
public:
    // The port count from "outlet/size", at most 2; one LED link per port.
    explicit PlatformOcuBased(QObject* parent = nullptr);
    ~PlatformOcuBased() override;

    // Looks up and configures each port's control unit (which makes the Modbus manager on first
    // use) and re-announces its CP reports as gotCpStateChanged; always true.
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

    // The port's control unit; null for a port that is not valid.
    ModbusOcu* ocu(int port) const;

private:
    int m_portCount = 0;
    // Position port - 1. The Modbus manager owns the units; the LEDs live until the process ends.
    QList<ModbusOcu*> m_ocus;
    QList<Led*> m_leds;
};
