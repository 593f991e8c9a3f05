#pragma once

#include "cpstate.h"

#include <QObject>

class EnergyMeter;
class Led;

// The outlet daemon's view of the board that carries the outlets. Exactly one exists per
// process, reached through global(); ports are 1-based, and a port the board does not serve
// gets the fallback answers of the implementation (false, null, X), never an error.
class PlatformDriver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Brings the board up; called once after construction.
    virtual bool setup() = 0;
    virtual int portCount() = 0;
    virtual bool isFuseOk(int port) = 0;
    // Voltage present behind the contactor.
    virtual bool contactorFeedback(int port) = 0;
    virtual bool reservedFlag1() = 0;
    virtual int reservedValue1() = 0;
    virtual void setContactor(int port, bool closed) = 0;
    // The commanded state: true when closed, 230 V expected behind it.
    virtual bool contactorDemand(int port) = 0;
    // phaseOutput as the node-manager property "phaseoutput" has it (0 to 4).
    virtual bool setPhaseOutput(int port, int phaseOutput) = 0;
    virtual void reservedCommand(int value) = 0;
    virtual bool reservedFlag2() = 0;
    virtual bool reservedFlag3() = 0;
    // Null when the port has no LED link; the platform keeps ownership.
    virtual Led* led(int port) = 0;
    // The meter the platform itself provides; null when it has none. Not owned by the caller.
    virtual EnergyMeter* energyMeter(int port) = 0;
    virtual CpState cpState(int port) = 0;
    // The current the port may offer the vehicle; 0.0 stops the offer.
    virtual bool setChargeCurrent(int port, float amps) = 0;
    // False holds the port's hardware in reset, true releases it.
    virtual bool setResetLine(int port, bool released) = 0;
    virtual bool reservedFlag4() = 0;
    virtual bool reservedFlag5() = 0;
    virtual bool reservedFlag6() = 0;
    virtual bool reservedFlag7() = 0;
    virtual void setReservedMode(int port, int value) = 0;
    virtual int reservedMode(int port) = 0;
    virtual int reservedValue2() = 0;
    virtual bool reservedFlag8() = 0;
    // The board's microcontroller stopped answering.
    virtual bool isMcuTimedOut();
    virtual bool reservedFlag9() = 0;

    // The process-wide driver; null until start-up has made one.
    static PlatformDriver* global();
    // Not owned. Also makes the driver the source of the platform-provided meters.
    static void setGlobal(PlatformDriver* driver);

Q_SIGNALS:
    void gotFuseStateChanged(int port, bool isOk);
    void gotContactorFeedbackChanged(int port, bool state);
    void gotConSenseStateChanged(int port, bool state);
    // voltage: the measured pilot voltage, 0.0 where none is measured.
    void gotCpStateChanged(int port, CpState mode, float voltage);
    void gotEngineStateChanged(int port, bool state);
    void gotMcuTimeOutError();
};
