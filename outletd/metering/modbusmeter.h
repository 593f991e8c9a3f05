#pragma once

#include "alarmtypes.h"
#include "clocktimer.h"
#include "energymeter.h"
#include "energymetersessiontypes.h"
#include "modbusunit.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>

#include <atomic>
#include <functional>
#include <map>

class ModbusRegisterReader;

// Every energy meter reached over Modbus: polled by its channel in turn, it reads the model
// code at register 11 on first contact, takes the register driver registered for that code and
// from then on lets the driver read. Readings reach the main thread by queued signals; the
// meter decides when the device is stale or faulty and counts and logs the read errors.
class ModbusMeter : public EnergyMeter, public ModbusUnit {
    Q_OBJECT
public:
    // The long durations, in one place so that tests can shorten them.
    struct Durations {
        int pollPeriodMs = 1000;
        // Without a voltage change this long the meter is stale; without any cycle, faulty.
        int staleMs = 120000;
        int faultyMs = 120000;
        int errorLogMs = 900000;
        // meterError after this long without a good cycle, at most once per repeat period.
        int meterErrorAfterMs = 3600000;
        int meterErrorRepeatMs = 86400000;
        int connectionLostAfterMs = 15000;
        int forceReadyMs = 10000;
        // A Modbus TCP meter: connection and detection retries, least time between reconnects.
        int tcpRetryMs = 10000;
        int tcpReconnectMs = 10000;
    };
    static void setDurations(const Durations& durations);
    static Durations durations();

    // A register driver for a detected model.
    using DriverFactory = std::function<ModbusRegisterReader*(ModbusMeter* meter, quint8 address)>;
    struct Detection {
        QList<int> codes;
        // Logged at debug level; a text ending in "Code: " gets the code appended.
        QString text;
        DriverFactory factory;
        bool ocmfCapable = false;
        // The EM300 series needs 40 ms between the frames of the whole bus.
        bool slowBus = false;
    };
    // Plugs in the driver of the codes of a known model; a code without one is undetected.
    static void setDriverFactory(const QList<int>& codes, DriverFactory factory);
    // Adds a model of its own (or replaces the row of its codes).
    static void registerDetection(const Detection& detection);
    // Meter type 4 is a WM3M6 without asking the device.
    static void setWm3m6Factory(DriverFactory factory);

    ModbusMeter(quint8 address, EnergyMeterType type);
    ~ModbusMeter() override;

    static QString codeToString(int idCode);

    // EnergyMeter
    QString info() const override;
    EnergyMeterType meterType() const override { return m_meterType; }
    int phaseSequence() const override;
    QString id() const override;
    QString serial() const override;
    void resetSessionEnergy() override;
    double current(int phase) const override;
    double voltage(int phase) const override;
    double totalEnergy() const override;
    double totalEnergyExported() const override;
    double power() const override;
    double errorRate() const override;
    double frequency() const override;
    double powerFactor(int phase) const override;
    double sessionEnergy() const override;
    double sessionEnergyExported() const override;

    // Signed metering (main thread): each accepted operation becomes commands in the driver's
    // queue; the driver reports the device's session state back.
    void initSession(const QVariantMap& parameters) override;
    void startSession(const QVariantMap& parameters) override;
    void stopSession() override;
    void completeSession() override;
    void acknowledgeOpenChargeMeterFileReceived() override;
    QString openChargeMeterFile() const override;
    void forceReady();
    EnergyMeterSessionTypes::EnergyMeterState sessionState() const { return m_sessionState; }

    // ModbusUnit
    void useContext(modbus_t* context) override;
    bool isStale() const override;
    bool isFaulty() const override;
    int unitType() const override { return Meter; }
    void setDisabled(bool disabled) override;
    qint64 msecsUntilDue() const override;
    void resetStaleValues() override;

    // For the register drivers, on the polling thread.
    void updateStatic(const QString& id, int idCode, const QString& serial, int phaseSequence);
    void updateReadings(float current1, float current2, float current3, float voltage1,
                        float voltage2, float voltage3, float powerFactor1, float powerFactor2,
                        float powerFactor3, float frequency, float power, double energy,
                        double energyExport, double sessionEnergy);
    void invalidateReadings(const QString& reason);
    void markCommunicationOk();
    void setVersions(const std::map<int, QString>& versions);
    void setRevisions(const std::map<int, QString>& revisions);
    void updateMeterState(EnergyMeterSessionTypes::EnergyMeterState state);
    void updateOcmfData(const QString& ocmfData);
    using EnergyMeter::setPublicKey;

    ModbusRegisterReader* reader() const { return m_reader.load(); }
    int idCode() const;
    bool ocmfCapable() const { return m_ocmfCapable; }
    // Failures per reason since the last error log.
    QMap<QString, int> errorCounts() const;

Q_SIGNALS:
    void valuesUpdated();
    void newReading(float current1, float current2, float current3, float voltage1, float voltage2,
                    float voltage3, float powerFactor1, float powerFactor2, float powerFactor3,
                    float frequency, float power, double energy, double energyExport,
                    double sessionEnergy);
    void meterDetected(int idCode);
    void meterError(const QString& alarm);
    void raiseFault(Alarms::AlarmType alarm);
    void connectionLost();
    void sessionStateChanged(EnergyMeterSessionTypes::EnergyMeterState state);
    void newOcmfData(const QString& ocmfData);
    void ocmfReady();

public Q_SLOTS:
    void updateBacklight(bool on) override;
    void _outputErrorLog();

private Q_SLOTS:
    void _updateReadings(float current1, float current2, float current3, float voltage1,
                         float voltage2, float voltage3, float powerFactor1, float powerFactor2,
                         float powerFactor3, float frequency, float power, double energy,
                         double energyExport, double sessionEnergy);
    void _updateMeterState(EnergyMeterSessionTypes::EnergyMeterState state);
    void _updateOcmfData(const QString& ocmfData);
    void _forceReady();
    void _handleConnectionLost();

private:
    ModbusRegisterReader* _detectMeterType(modbus_t* context);
    QStringList _identityList(const std::map<int, QString>& entries) const;

    const quint8 m_address;
    const EnergyMeterType m_meterType;
    std::atomic<ModbusRegisterReader*> m_reader{nullptr};
    std::atomic<bool> m_ocmfCapable{false};
    bool m_detectionFailureReported = false;

    mutable QMutex m_mutex;
    QString m_id;
    int m_idCode = 0;
    QString m_serial;
    int m_phaseSequence = 0;
    float m_currents[3];
    float m_voltages[3];
    float m_powerFactors[3];
    float m_frequency;
    float m_power;
    double m_energy;
    double m_energyExported;
    double m_sessionStartEnergy;
    double m_sessionStartEnergyExported;
    double m_meterSessionEnergy;
    // Read and started on the channel thread as well, which keeps the machine's time.
    QElapsedTimer m_readingTimer;
    QElapsedTimer m_staleTimer;
    QElapsedTimer m_communicationTimer;
    QElapsedTimer m_meterErrorTimer;
    QElapsedTimer m_detectionTimer;
    QMap<QString, int> m_errorCounts;

    ClockTimer m_errorLogTimer;

    // Session state and text are written on the main thread only.
    EnergyMeterSessionTypes::EnergyMeterState m_sessionState =
        EnergyMeterSessionTypes::EnergyMeterState::Ready;
    QString m_ocmfData;
    // Set by a connection loss; the first good poll after it arms the timer.
    std::atomic<bool> m_forceReadyPending{false};
    ClockTimer m_forceReadyTimer;
};
