#pragma once

#include "energy.h"
#include "idtoken.h"
#include "stopreason.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>

// The record of one charging session on one outlet. It guards its own readings: meter readings
// only grow, an implausible start reading is replaced by the first later one, the first stop
// reason given stays and a session is stopped once. Copies share the token object.
class ChargeSession {
public:
    ChargeSession();
    ChargeSession(const ChargeSession&) = default;
    ChargeSession(ChargeSession&&) = default;
    ChargeSession& operator=(const ChargeSession&) = default;
    ChargeSession& operator=(ChargeSession&&) = default;
    virtual ~ChargeSession() = default;

    // Gives the session a new id and the current UTC time as its start.
    void start(Energy importReading, Energy exportReading);
    // Once: a second stop is refused.
    void stop(Energy reading, StopReason reason);

    QDateTime startTime() const { return m_startTime; }
    void setStartTime(const QDateTime& startTime) { m_startTime = startTime; }
    // Invalid while the session runs.
    QDateTime stopTime() const { return m_stopTime; }
    void setStopTime(const QDateTime& stopTime) { m_stopTime = stopTime; }

    Energy startEnergy() const { return m_startEnergy; }
    // While running, the latest reading.
    Energy stopEnergy() const { return m_stopEnergy; }
    Energy startEnergyExport() const { return m_startEnergyExport; }
    Energy stopEnergyExport() const { return m_stopEnergyExport; }
    // A missing reading changes nothing.
    void setStartEnergy(Energy reading);
    // Also a missing reading is taken.
    void setStartEnergyExport(Energy reading);
    // Absolute meter register readings.
    void setStopEnergy(Energy reading);
    void setStopEnergyExport(Energy reading);
    // Readings as they were stored, without the rules above: the record read back is the one
    // that was written.
    void restoreReadings(Energy start, Energy stop)
    {
        m_startEnergy = start;
        m_stopEnergy = stop;
    }
    // Energy counted since the session began.
    void setSessionEnergy(Energy energy);
    void setSessionEnergyExport(Energy energy);

    // Never null.
    std::shared_ptr<IdToken> tag() const { return m_tag; }
    void setTag(std::shared_ptr<IdToken> tag);

    QUuid id() const { return m_id; }
    void setId(const QUuid& id) { m_id = id; }
    // 1-based.
    int connectorId() const { return m_connectorId; }
    void setConnectorId(int connectorId) { m_connectorId = connectorId; }
    // 0 until the central system has given one.
    int ocppTransaction() const { return m_ocppTransaction; }
    void setOcppTransaction(int ocppTransaction) { m_ocppTransaction = ocppTransaction; }
    int reservationId() const { return m_reservationId; }
    void setReservationId(int reservationId) { m_reservationId = reservationId; }
    // Other until a reason is given.
    StopReason stopReason() const { return m_stopReason; }
    bool hasStopReason() const { return m_hasStopReason; }
    // Only the first reason given is kept, Other included: a stop asked for without a cause
    // stays Other when the vehicle leaves afterwards.
    void setStopReason(StopReason reason);
    // Empty for the sessions of this station.
    QString stationIdentity() const { return m_stationIdentity; }
    void setStationIdentity(const QString& identity) { m_stationIdentity = identity; }
    bool existedAtStartup() const { return m_existedAtStartup; }
    void setExistedAtStartup(bool existed) { m_existedAtStartup = existed; }
    // Signed meter data (OCMF).
    QString openChargeMeterRawData() const { return m_openChargeMeterRawData; }
    void setOpenChargeMeterRawData(const QString& data) { m_openChargeMeterRawData = data; }

    // Charged energy; 0 Wh unless both readings are there.
    Energy energy() const;
    Energy exportEnergy() const;
    // Seconds up to the stop, or up to now while running; 0 without a start.
    int duration() const;
    bool isValid() const { return !m_id.isNull() && m_startTime.isValid(); }
    // A start or stop time from a clock that had lost its time.
    bool hasUnreasonableTime() const;

    // Times count as equal within a second; export readings and meter data are not compared.
    bool operator==(const ChargeSession& other) const;
    bool operator!=(const ChargeSession& other) const { return !(*this == other); }

private:
    void _setRegisterReading(Energy& start, Energy& stop, Energy reading, const char* operation);
    void _setSessionReading(Energy& start, Energy& stop, Energy energy);
    bool _isStartPlausible() const;

    QDateTime m_startTime;
    QDateTime m_stopTime;
    Energy m_startEnergy;
    Energy m_stopEnergy;
    Energy m_startEnergyExport;
    Energy m_stopEnergyExport;
    std::shared_ptr<IdToken> m_tag;
    QUuid m_id;
    int m_connectorId = 0;
    int m_ocppTransaction = 0;
    int m_reservationId = 0;
    StopReason m_stopReason = StopReason::Other;
    bool m_hasStopReason = false;
    QString m_stationIdentity;
    bool m_existedAtStartup = false;
    QString m_openChargeMeterRawData;
};
