#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>

class DatabaseManager;

// Stored as its text.
enum class MilBreachStatus : int {
    Active = 0,
    Resolved = 1,
    SuperLocked = 2,
    // Never stored; as a count's argument it means any status.
    Unknown = 3,
};

// Why the import limiter locked the site out; stored as its text.
enum class MilBreachCause : int {
    Burst = 0,
    Long = 1,
    Short = 2,
    Total = 3,
};

// The empty text for a value outside the enumeration.
QString milBreachStatusText(MilBreachStatus status);
QString milBreachCauseText(MilBreachCause cause);

// The history of the site's import limiter, so that a lock-out survives a restart: the
// breaches (mil) and the lock-outs it decided (milStateThree). Each table keeps 40 rows; the
// rules that turn breaches into lock-outs belong to the import limiter. Times are whole seconds
// since the epoch. The lock signals follow their change by 100 ms, from the event loop.
class MilDBManager : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr int BreachLimit = 40;
    static constexpr int StateThreeBreachLimit = 40;
    static constexpr std::chrono::milliseconds SignalDelay{100};

    // Creates both tables. The database manager is not owned.
    explicit MilDBManager(DatabaseManager* database, QObject* parent = nullptr);
    ~MilDBManager() override;

    // A breach ending in the same second as a stored one replaces it.
    bool addBreach(TimePoint endTime, std::int64_t durationSeconds);
    // An active lock-out.
    bool addStateThreeBreach(TimePoint time, MilBreachCause cause);
    // True without writing when a super-lock is stored already.
    bool setSuperLocked(TimePoint time);
    // Every row of the status becomes resolved at the time. True when the statement ran.
    bool resolveStateThreeBreaches(TimePoint time, MilBreachStatus status);
    bool resolveActiveStateThreeBreaches(TimePoint time);
    // Resolves the active lock-outs and the super-lock together.
    bool resolveSuperLock(TimePoint time);

    // Breaches of at least the duration that ended after the time.
    std::optional<int> countBreaches(std::int64_t minimumDurationSeconds, TimePoint since);
    // 0 when no breach matches.
    std::optional<std::int64_t> sumBreachDurations(std::int64_t minimumDurationSeconds,
                                                   TimePoint since);
    // Lock-outs after the time; Unknown counts every status.
    std::optional<int> countStateThreeBreaches(TimePoint since, MilBreachStatus status);
    std::optional<int> activeStateThreeBreachCount();
    std::optional<int> superLockCount();
    // The epoch when there is none or the table cannot be read.
    TimePoint latestStateThreeBreach();

    // In storage order: "endTime" (local-time text, empty when unset) and "duration" (int).
    QList<QVariantMap> getAllBreaches();
    // In storage order: "breachtime", "resolvetime" (local-time texts, empty when unset),
    // "status" and "cause".
    QList<QVariantMap> getAllStateThreeBreaches();

    bool removeBreachesBefore(TimePoint time);
    bool removeStateThreeBreachesBefore(TimePoint time);

Q_SIGNALS:
    void activeBreachAdded();
    void activeBreachesCleared();
    void superLockAdded();
    void superLocksCleared();

private:
    void _createTables();
    bool _addStateThreeBreach(TimePoint time, MilBreachCause cause, MilBreachStatus status);
    bool _removeOldestBreach();
    bool _removeOldestStateThreeBreach();
    void _emitLater(void (MilDBManager::*signal)());

    DatabaseManager* m_database = nullptr;
};
