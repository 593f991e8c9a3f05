#pragma once

// Why meter values were taken: the OCPP 1.6 ReadingContext values. The meter-value records
// carry it; it stands alone so the outlet interface need not know those records.
enum class ReadingContext : int {
    InterruptionBegin = 0,
    InterruptionEnd = 1,
    SampleClock = 2,
    SamplePeriodic = 3,
    TransactionBegin = 4,
    TransactionEnd = 5,
    Trigger = 6,
    Other = 7,
};
