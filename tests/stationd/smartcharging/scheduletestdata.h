#pragma once

#include "schedule.h"

#include <QDateTime>

// A fixed "now" and a short way to write a profile, shared by the schedule tests.
namespace ScheduleTest {
// A Wednesday; 2026-06-08 is the Monday of its week.
inline const QDateTime Now(QDate(2026, 6, 10), QTime(10, 0), Qt::UTC);

inline Schedule profile(int id, Schedule::Purpose purpose, int connector, int stackLevel, int limit,
                        Schedule::Kind kind = Schedule::Absolute,
                        QDateTime start = Now.addSecs(-60))
{
    Schedule schedule;
    schedule.setChargingProfileId(id);
    schedule.setPurpose(purpose);
    schedule.setConnectorId(connector);
    schedule.setStackLevel(stackLevel);
    schedule.setKind(kind);
    if (kind != Schedule::Relative)
        schedule.setStartSchedule(start);
    schedule.setPeriods({SchedulePeriod(0, limit, 3)});
    return schedule;
}
} // namespace ScheduleTest
