#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QJsonObject;

// The one "now" of schedules and the schedule manager; tests install a fake one.
namespace ScheduleClock {
QDateTime now();
// An empty function restores the system's UTC clock.
void set(std::function<QDateTime()> clock);
} // namespace ScheduleClock

// One period of a charging schedule: from startPeriod seconds after the schedule's start, at
// most limit in the schedule's unit on numberPhases phases.
class SchedulePeriod {
public:
    SchedulePeriod() = default;
    SchedulePeriod(int startPeriod, int limit, int numberPhases)
        : m_startPeriod(startPeriod)
        , m_limit(limit)
        , m_numberPhases(numberPhases)
    {}
    virtual ~SchedulePeriod() = default;

    int startPeriod() const { return m_startPeriod; }
    int limit() const { return m_limit; }
    int numberPhases() const { return m_numberPhases; }
    void setStartPeriod(int seconds) { m_startPeriod = seconds; }
    void setLimit(int limit) { m_limit = limit; }
    void setNumberPhases(int phases) { m_numberPhases = phases; }

    bool operator==(const SchedulePeriod& other) const
    {
        return m_startPeriod == other.m_startPeriod && m_limit == other.m_limit &&
               m_numberPhases == other.m_numberPhases;
    }

private:
    int m_startPeriod = 0;
    int m_limit = 0;
    int m_numberPhases = 3;
};

// One smart-charging profile in the form of an OCPP 1.6 ChargingProfile.
class Schedule {
public:
    enum Purpose : int {
        ChargePointMaxProfile = 0,
        TxDefaultProfile = 1,
        TxProfile = 2,
    };
    enum Kind : int {
        Absolute = 0,
        Recurring = 1,
        Relative = 2,
    };
    enum RecurrencyKind : int {
        Daily = 0,
        Weekly = 1,
    };
    enum RateUnit : int {
        W = 0,
        A = 1,
    };

    virtual ~Schedule() = default;

    int connectorId() const { return m_connectorId; }
    int chargingProfileId() const { return m_chargingProfileId; }
    int transactionId() const { return m_transactionId; }
    int stackLevel() const { return m_stackLevel; }
    Purpose purpose() const { return m_purpose; }
    Kind kind() const { return m_kind; }
    RecurrencyKind recurrencyKind() const { return m_recurrencyKind; }
    // The stored bounds; an invalid one is open.
    QDateTime storedValidFrom() const { return m_validFrom; }
    QDateTime storedValidTo() const { return m_validTo; }
    // The effective bounds: an open one reads as 2010-01-01 or 3000-01-01.
    QDateTime validFrom() const;
    QDateTime validTo() const;
    int duration() const { return m_duration; }
    QDateTime startSchedule() const { return m_startSchedule; }
    RateUnit chargingRateUnit() const { return m_chargingRateUnit; }
    QList<SchedulePeriod> periods() const { return m_periods; }
    float minChargingRate() const { return m_minChargingRate; }

    void setConnectorId(int id) { m_connectorId = id; }
    void setChargingProfileId(int id) { m_chargingProfileId = id; }
    void setTransactionId(int id) { m_transactionId = id; }
    void setStackLevel(int level) { m_stackLevel = level; }
    void setPurpose(Purpose purpose) { m_purpose = purpose; }
    void setKind(Kind kind) { m_kind = kind; }
    void setRecurrencyKind(RecurrencyKind kind) { m_recurrencyKind = kind; }
    void setValidFrom(const QDateTime& time) { m_validFrom = time; }
    // Fewer than 10 days before the year 3000, or later, is an open end.
    void setValidTo(const QDateTime& time)
    {
        static const QDateTime farEnd =
            QDateTime::fromString(QStringLiteral("3000-01-01 00:00:00"), Qt::ISODate);
        m_validTo = time.daysTo(farEnd) >= 10 ? time : QDateTime();
    }
    void setDuration(int seconds) { m_duration = seconds; }
    void setStartSchedule(const QDateTime& time) { m_startSchedule = time; }
    void setChargingRateUnit(RateUnit unit) { m_chargingRateUnit = unit; }
    void setPeriods(const QList<SchedulePeriod>& periods) { m_periods = periods; }

    bool isValidAt(const QDateTime& time) const;
    bool isRunning() const;
    // The period in force secondsFromStart after the start; (0, 0, 3) when none is.
    SchedulePeriod period(int secondsFromStart) const;
    SchedulePeriod currentPeriod() const;
    // The limit in force now in amperes; watts count 230 V on 1 or 3 phases.
    int currentLimit() const;
    bool takesPrecedenceOver(const Schedule& other) const;
    QString purposeString() const;
    void toJson(QJsonObject& object) const;

private:
    SchedulePeriod _currentPeriod() const;
    qint64 _secondsSinceStart() const;

    int m_connectorId = 0;
    int m_chargingProfileId = 0;
    int m_transactionId = 0;
    int m_stackLevel = 0;
    Purpose m_purpose = TxProfile;
    Kind m_kind = Relative;
    RecurrencyKind m_recurrencyKind = Daily;
    QDateTime m_validFrom;
    QDateTime m_validTo;
    int m_duration = 0;
    QDateTime m_startSchedule;
    RateUnit m_chargingRateUnit = A;
    QList<SchedulePeriod> m_periods;
    float m_minChargingRate = 0;
};
