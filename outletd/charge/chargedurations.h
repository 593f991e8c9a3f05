#pragma once

#include <QtGlobal>

// Every fixed duration of charge control and of the demonstration board, in milliseconds, in
// one place so that a test can shorten them all at once. Controllers and platforms read them
// when they are built (timer intervals) or when a check runs (windows, blanking).
struct ChargeDurations {
    int keepAlive = 2000;
    int penalty = 60000;
    // The high-overcurrent time-out depends on the connector and on "zeready".
    int highOvercurrentSchuko = 10000;
    int highOvercurrentZeReady = 90000;
    int highOvercurrent = 6000;
    int criticalOvercurrent = 7000;
    // Readings this soon after start-up or a newly applied current are not judged.
    int overcurrentBlanking = 6000;
    int contactorFault = 8000;
    int contactorRecovery = 2000;
    int ppChangeWindow = 10000;
    int ppCooldown = 600000;
    qint64 cbcLoopWindow = 13200 * 1000;
    int resetPulse = 1000;
    int demoChange = 5000;
    // The control-unit controller: how long an idle outlet keeps a calibration-law error, how
    // often the end of a session looks for the contactor to open before unlocking, and the
    // window in which contactor engagements are counted.
    int eichrechtGrace = 10000;
    int unlockPoll = 100;
    int contactorToggleWindow = 600000;

    // Every duration multiplied by factor, at least 1 ms.
    ChargeDurations scaled(double factor) const;

    static const ChargeDurations& current();
    // Takes effect for what is built or checked afterwards.
    static void set(const ChargeDurations& durations);
};
