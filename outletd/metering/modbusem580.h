#pragma once

#include "energymetersessiontypes.h"
#include "modbusregisterreader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cmath>
#include <functional>
#include <memory>

// EM580 (code 1843), the meter that signs its readings: identity with module versions and
// public key, the measurement block and 64-bit energies, the hourly clock write, the
// internal-temperature log, the display backlight, and its signed-metering session. The
// session's waits on the device are steps between the polls, so the line stays free for the
// other units meanwhile.
class ModbusEM580 : public ModbusRegisterReader {
public:
    using State = EnergyMeterSessionTypes::EnergyMeterState;
    enum OcmfState { NotReady = 0, Running = 1, Ready = 2, SaveFileCorrupted = 3 };

    // The session's waits and the reconciliation's thresholds, in one place for tests.
    struct SessionTiming {
        int startWaitMs = 5000;
        int startPollMs = 500;
        int endWaitMs = 5000;
        int endPollMs = 500;
        int ocmfWaitMs = 20000;
        int ocmfPollMs = 1000;
        // Charging while the session is not ours: ended after this long.
        int mismatchMs = 3000;
        int startedMs = 10000;
        // Idle and no record: Ready after this long (charging status 0, or 2 and 3).
        int idleMs = 10000;
        int idleLongMs = 20000;
    };
    static void setSessionTiming(const SessionTiming& timing);
    static SessionTiming sessionTiming();

    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
    bool updateBacklight(modbus_t* context, bool on) override;
    bool startChargingSession(modbus_t* context,
                              const OcmfTypes::SessionParameters& parameters) override;
    bool endChargingSession(modbus_t* context) override;
    bool acknowledgeOpenChargeMeterFileReceived(modbus_t* context) override;
    bool forceReady(modbus_t* context) override;

    // The version and revision texts of a firmware word: 0x1234 gives "1.2" and "52".
    static void firmwareTexts(quint16 word, QString* version, QString* revision);
    // Wall-clock seconds, settable for tests.
    static void setClock(std::function<qint64()> secondsSinceEpoch);

    // Packs a text into maxLength / 2 registers, high byte first, the rest 0; empty when it
    // does not fit the field of fieldRegisters or maxLength.
    static std::vector<quint16> packText(const QByteArray& text, int fieldRegisters, int maxLength);

private:
    struct Wait;
    using Then = std::function<bool(modbus_t*, bool reached)>;

    bool _readFirmwareVersion(modbus_t* context, int key, QString* version, QString* revision);
    qint64 _readInt64(modbus_t* context, int key);
    bool _synchronizeTime(modbus_t* context);
    void _logInternalTemperature(modbus_t* context);

    void _setSessionState(State state);
    bool _isChargingActive(modbus_t* context);
    quint16 _readRegister(modbus_t* context, int key);
    // Single-register writes of the session, each sent again after a lost answer.
    bool _write(modbus_t* context, int address, quint16 value);
    void _writeOrThrow(modbus_t* context, int key, quint16 value);
    int _readOcmfState(modbus_t* context);
    void _clearOcmfState(modbus_t* context);
    bool _sendOcmfCommand(modbus_t* context, char command);
    bool _waitForChargingStatus(modbus_t* context, QList<int> accepted, int timeoutMs, int pollMs,
                                Then then);
    bool _waitForOcmfDataAvailable(modbus_t* context, int timeoutMs, int pollMs, Then then);
    bool _waitUntil(modbus_t* context, std::shared_ptr<Wait> wait);
    QString _readOcmfData(modbus_t* context);
    // Reads a waiting record and hands it on, unless it has been already.
    void _handOnWaitingRecord(modbus_t* context);
    void _handOn(const QString& text);
    void _readPublicKey(modbus_t* context);
    void _recoverSession(modbus_t* context);
    void _reconcileSessionState(modbus_t* context);
    void _setOcmfIdentificationParameters(modbus_t* context,
                                          const OcmfTypes::SessionParameters& parameters);
    bool _writeString(modbus_t* context, int key, const QByteArray& text, int maxLength);
    bool _writeStringChargerId(modbus_t* context, const QByteArray& id);
    bool _writeStringTariff(modbus_t* context, const QByteArray& tariff);
    bool _writeStringIdentificationData(modbus_t* context, const QByteArray& data);
    bool _writeStringCustom(modbus_t* context, int field, const QByteArray& text);
    bool _failStart(const char* message, const QString& detail = {});

    qint64 m_lastTimeSync = 0;
    float m_lastTemperature = std::nanf("");
    qint64 m_lastTemperatureLog = 0;

    // The session as the driver sees it; polling thread only.
    State m_sessionState = State::Unknown;
    QElapsedTimer m_stateTimer;
    QByteArray m_chargerId;
    // Only a start whose 'B' went out can become Started.
    bool m_beginSent = false;
    // The waiting record has been handed on; it may be cleared.
    bool m_recordHandedOn = false;
};
