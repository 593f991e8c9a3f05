#pragma once

#include "schedule.h"

#include <QDateTime>
#include <QList>
#include <QMap>

#include <optional>

// The charging schedule that the installed profiles make for one connector over a time window,
// as OCPP 1.6 composes it: on an outlet its TxProfile, else its TxDefaultProfile (the outlet's own
// before the station's), each of the highest running stack level, under the station's
// ChargePointMaxProfile; on connector 0 the station's own profiles. Where no profile applies
// inside the window the connector's own maximum is in force.
class CompositeSchedule {
public:
    // Relative profiles count from the connector's transaction start, else from the window's.
    // Empty when no profile applies anywhere in the window.
    static std::optional<Schedule> compose(const QList<Schedule>& installed,
                                           const QMap<int, QDateTime>& transactionStarts,
                                           int connector, const QDateTime& from, int duration,
                                           Schedule::RateUnit unit, int maximumAmps);

    // Longer windows are cut to this: a week holds every daily and weekly repetition.
    static constexpr int MaximumDuration = 7 * 24 * 3600;
};
