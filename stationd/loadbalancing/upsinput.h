#pragma once

#include <QString>

#include <memory>

// The power-loss input of an uninterruptible power supply: the GPIO line "ups", 1 while the
// main power is lost. Claimed once per process; a line that cannot be claimed logs once and
// then reads as power present at every read, so charging goes on.
class UpsLine {
public:
    virtual ~UpsLine() = default;
    // False when the line is missing, busy or unclaimed (logged at each read).
    virtual bool mainPowerLost() = 0;
};

// The board's line over libgpiod, found by name over all chips.
std::unique_ptr<UpsLine> createGpiodUpsLine();
// A line whose state is a file ("0", "1" or "busy <consumer>"; no file: no line), for tests
// and the development run.
std::unique_ptr<UpsLine> createSimulatedUpsLine(const QString& file);

// The process-wide line: the simulated one below VT_ROOT when that is set, the board's
// otherwise. Created on the first call.
UpsLine& upsLine();
inline bool mainPowerLost(UpsLine& line)
{
    return line.mainPowerLost();
}
