#pragma once

// Every fixed duration of the indicator daemon, in milliseconds, in one place so that a test
// can shorten them. Read when a timer is started.
struct FlarionTiming {
    int watchdog = 45000;
    int screenTick = 50;
    // The bus inputs' reads: after start, after the peer appears, after a failed read.
    int firstRead = 3000;
    int readAfterAppear = 1000;
    int readRetry = 10000;
    // How long the red status LED stays on after a finished factory reset.
    int factoryResetOn = 3000;
    // How long a status LED's delay attributes are retried after the timer trigger is set.
    int delayRetryWindow = 500;
    int delayRetryStep = 20;
    // Every call to another daemon gives up after this long.
    int busCallTimeout = 2000;

    static const FlarionTiming& current();
    static void set(const FlarionTiming& timing);
};
