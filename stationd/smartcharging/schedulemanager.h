#pragma once

#include "energy.h"
#include "schedule.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QJsonObject;

// Holds the station's charging profiles, finds once a second the one in force on the station
// (connector 0) and on each outlet, and keeps the defaults and station maxima in profiles.json.
class ScheduleManager : public QObject {
    Q_OBJECT
public:
    // Reads one stored profile element, connector included; throws a std::exception with the
    // reason. The OCPP area installs it, so this library does not link that one.
    using ProfileReader = std::function<Schedule(const QJsonObject&)>;
    static void setProfileReader(ProfileReader reader);
    // The profiles a text of profiles.json holds, read as the station reads its file; nothing,
    // with the reason in error, when it would not load them.
    static std::optional<QList<Schedule>> readProfiles(const QByteArray& content, QString* error);

    explicit ScheduleManager(QObject* parent = nullptr);
    ~ScheduleManager() override;

    // What a change of the profiles came to. A change to a profile profiles.json keeps (a
    // default or a station maximum) holds only once the file is written: NotStored leaves the
    // profiles as they were.
    enum class Change { Done, NothingMatched, NotStored };

    void addSchedule(const Schedule& schedule);
    // addSchedule, then profiles.json when the profile is one the file keeps.
    Change storeSchedule(const Schedule& schedule);
    Change clearScheduleById(int chargingProfileId);
    Change clearSchedule(std::optional<int> connectorId, std::optional<Schedule::Purpose> purpose,
                         std::optional<int> stackLevel);
    void clearTxProfiles(int connectorId);
    void setTransactionStart(int connectorId, const QDateTime& start);

    bool saveTxDefaultAndChargePointMaxProfiles();
    bool loadTxDefaultAndChargePointMaxProfiles();
    bool reloadProfiles() { return loadTxDefaultAndChargePointMaxProfiles(); }

    // Constants::NoLimitCurrent when no profile is in force.
    int scheduleLimit(int connector) const;
    Energy sessionEnergyLimit(int connector) const;
    QList<Schedule> schedules() const { return m_schedules; }
    // What the profiles make for the connector from now over duration seconds (OCPP
    // GetCompositeSchedule); empty when no profile applies.
    std::optional<Schedule> compositeSchedule(int connector, int duration, Schedule::RateUnit unit,
                                              int maximumAmps) const;

public Q_SLOTS:
    void scheduleNow();

Q_SIGNALS:
    void updatedSchedules();

private:
    void _scheduleConnector(int connector);
    void _removeLimit(int connector);
    void _moveStart(Schedule& schedule, int connector);
    Change _storeOrRestore(const QList<Schedule>& before);

    QTimer m_timer;
    QMap<int, int> m_limits;
    QMap<int, Energy> m_sessionEnergyLimits;
    QList<Schedule> m_schedules;
    QMap<int, QDateTime> m_transactionStarts;
};
