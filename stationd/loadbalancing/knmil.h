#pragma once

#include "knmeasuredaggregatedload.h"
#include "mildbmanager.h"

#include <optional>

// The import limiter at the root of a site: a run of 15 seconds or more above the rating is a
// breach, kept in the history; four escalation rules turn breaches into a lock during which
// the whole site gets 0 A. It fails closed: a lock is never lost to a database that cannot be
// read or written.
class KnMil : public KnMeasuredAggregatedLoad {
    Q_OBJECT
public:
    static constexpr int BreachSeconds = 15;
    static constexpr qint64 ShortSpanSeconds = 600;
    static constexpr qint64 DaySeconds = 86400;
    static constexpr qint64 TotalBreachSeconds = 480;

    // longBreachMinutes is 1 or 3. The history is the process's MilDBManager.
    KnMil(int rating, int longBreachMinutes, double powerLimit,
          kirnet::energy_meter::EnergyMeter* meter, QObject* parent = nullptr);
    ~KnMil() override;

    int secondsOverLimit() const { return m_secondsOverLimit; }
    int longBreachMinutes() const { return m_longBreachMinutes; }
    bool hasUnsavedLock() const { return m_unsavedLock.has_value(); }

public Q_SLOTS:
    // Once a second, after the limit update.
    void checkCurrentDraw();

private:
    struct Breach {
        MilDBManager::TimePoint time;
        std::int64_t duration = 0;
    };
    struct Lock {
        MilDBManager::TimePoint time;
        MilBreachCause cause = MilBreachCause::Long;
    };

    bool _checkLocks();
    void _handleStateTwo(int secondsOverLimit);
    void _handleStateThree(MilBreachCause cause);
    // Writes what could not be written before; false while a lock is still unsaved.
    bool _saveUnsaved(MilDBManager* history);
    void _lock();

    int m_longBreachMinutes = 1;
    int m_secondsOverLimit = 0;
    std::optional<Lock> m_unsavedLock;
    QList<Breach> m_unsavedBreaches;
};
