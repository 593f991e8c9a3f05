#pragma once

#include "evsemanagertypes.h"
#include "namedloggingcategory.h"
#include "settingvalue.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <string>

class ClockTimer;

// What the daemon sees of every energy meter. Readings are doubles, NaN when not known;
// phases are 1 to 3 and any other phase reads NaN. A meter lives on the main thread; the
// texts a signed-metering driver fills in are guarded, so any thread may read them.
class EnergyMeter : public QObject {
    Q_OBJECT
public:
    // Logs to the category "meter.<name>" (at most 63 characters in all).
    explicit EnergyMeter(const std::string& name);
    ~EnergyMeter() override;

    virtual QString info() const = 0;
    virtual EnergyMeterType meterType() const = 0;
    // The meter's phase-sequence code, 0 when it reports none.
    virtual int phaseSequence() const = 0;
    virtual QString id() const = 0;
    virtual QString serial() const = 0;
    // The present import and export registers become the session's start.
    virtual void resetSessionEnergy() = 0;
    // Signed-metering sessions; a meter without them only logs.
    virtual void initSession(const QVariantMap& parameters);
    virtual void startSession(const QVariantMap& parameters);
    virtual void stopSession();
    virtual void completeSession();
    virtual void acknowledgeOpenChargeMeterFileReceived();
    virtual double current(int phase) const = 0;
    virtual double voltage(int phase) const = 0;
    // kWh.
    virtual double totalEnergy() const = 0;
    virtual double totalEnergyExported() const = 0;
    virtual double power() const = 0;
    virtual double errorRate() const = 0;
    virtual double frequency() const = 0;
    virtual double powerFactor(int phase) const = 0;
    virtual double sessionEnergy() const = 0;
    virtual double sessionEnergyExported() const = 0;
    // The signed-metering text of the last session.
    virtual QString openChargeMeterFile() const;

    QString publicKey() const;
    QString measureVersion() const;
    QString communicationVersion() const;
    QString measureRevision() const;
    QString communicationRevision() const;

    // A complete reading came in; from a reader thread the call is handed to the main thread.
    void markAlive();
    // Unix seconds of the last reading, of the construction before the first.
    quint32 lastUpdate() const { return m_lastUpdate; }
    EvseManagerTypes::EnergyMeterStatus status() const { return m_status; }
    // The readings as the bus interfaces return them.
    QVariantMap meterValues() const;
    // The largest magnitude of the three phase currents; NaN when none is known.
    double maxPhaseCurrent() const;

    // The meter of an outlet, the placeholder when it has none or it cannot be had.
    static EnergyMeter* getMeterForOutlet(int port, EnergyMeterType type);
    // The meter behind "modbus/<line>/<address>" or "modbus/<IP address>"; null otherwise.
    static EnergyMeter* getMeterForPath(const QString& path);

    // Where the meters of types 0 and 1 come from: the active platform driver.
    static void setPlatformMeterSource(std::function<EnergyMeter*(int port)> source);
    // Without a reading for this long a meter reports a connection error (20000 ms).
    static void setConnectionTimeout(int milliseconds);

public Q_SLOTS:
    virtual void updateBacklight(bool on);

protected:
    const NamedLoggingCategory& lc() const { return m_log; }
    void setPublicKey(const QString& key);
    // Entry 0 the measurement module, entry 1 the communication module.
    void setModuleVersions(const QStringList& versions);
    void setModuleRevisions(const QStringList& revisions);

private:
    void _updateStatus(EvseManagerTypes::EnergyMeterStatus status);
    QString _listEntry(const QStringList& list, int index) const;

    NamedLoggingCategory m_log;
    std::atomic<quint32> m_lastUpdate;
    std::atomic<EvseManagerTypes::EnergyMeterStatus> m_status{
        EvseManagerTypes::EnergyMeterStatus::ERROR_UNKNOWN};
    ClockTimer* m_connectionTimer;

    mutable QMutex m_textMutex;
    QString m_publicKey;
    QStringList m_versions;
    QStringList m_revisions;
};
