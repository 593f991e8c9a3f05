#pragma once

#include "commontypes.h"
#include "cpstate.h"
#include "energymeter.h"
#include "itemperature.h"
#include "modbusunit.h"
#include "ocudrivertypes.h"
#include "ocuerrorcode.h"
#include "ocufirmware.h"
#include "ocufirmwareversion.h"
#include "ocuregistermap.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ConfigurationManager;
class OcuCpModeLink;

// The driver of one outlet control unit on the control-unit line (unit address 80 + port).
// The line's reader thread lends it the Modbus context for one polling turn at a time
// (useContext): the turn polls the unit's event byte, reads what it reports as changed, runs
// at most one queued command and keeps the unit configured across its restarts. Commands and
// accessors are called on the main thread; they never talk to the unit. The driver also
// serves as the outlet's meter when the outlet measures with the unit, and as a temperature
// probe. Signals are emitted on the reader thread; receivers on the main thread get them
// queued.
class ModbusOcu : public EnergyMeter, public ModbusUnit, public ITemperature {
    Q_OBJECT
public:
    // Durations of the polling logic, in one place so that tests can shorten them.
    struct Timing {
        // Without a successful exchange for longer, the unit is Offline.
        int communicationTimeoutMs = 10000;
        // An Offline unit is looked for again at this period.
        int offlineRetryMs = 10000;
        // A rebooted unit is left alone this long.
        int restartWaitMs = 5000;
        // Measurements and temperatures are read at most once per period.
        int measurementPeriodMs = 1000;
        // A firmware transfer writes blocks this long per turn, then gives the line back.
        int firmwareTransferBudgetMs = 5000;
        // A turn starts no sooner than this after the last one: a little more than a real line
        // at 9600 baud gives each of two units, so that a fast line does not spin the thread.
        int turnPeriodMs = 40;
    };
    static void setTiming(const Timing& timing);
    static Timing timing();

    // For the unit at the address; whether the port runs ISO 15118 is read from the daemon's
    // settings (false without them).
    explicit ModbusOcu(unsigned address);
    ModbusOcu(unsigned address, bool iso15118);
    ~ModbusOcu() override;

    // The unit of the port on the control-unit line, or null; makes the Modbus manager on
    // first use.
    static ModbusOcu* getOcuForPort(int port);
    // Lets the Modbus manager build a driver for every control unit it is asked for.
    static void installModbusFactory();
    // Where each driver gets its control-pilot mode link from; set before the drivers are
    // built. Each driver owns what the factory makes.
    static void setCpModeLinkFactory(std::function<OcuCpModeLink*()> factory);
    // The port's settings that make up the configuration word.
    static OcuRegisterMap::ConfigurationSettings
    portConfiguration(const ConfigurationManager& configuration, int port);
    static bool portUsesIso15118(const ConfigurationManager& configuration, int port);
    // "ChargeControl (0x100)", or "UnknownRegister".
    static QString registerName(int address);
    // "CpState", "OcuState", "Phase" and "OcuErrorCode", for queued connections by name.
    static void registerMetaTypes();

    // Commands, main thread. Each changes the driver's data and its command queue; the next
    // polling turns carry them out.
    // From the daemon's settings of the port, or from the given ones.
    void configure();
    void configure(const OcuRegisterMap::ConfigurationSettings& settings);
    // Offers min(amperes, fuse rating, 63.75 A), cut to quarter amperes; true.
    bool setChargeCurrent(float amperes);
    // Phase-switching units only (false, nothing queued, for others): 0 to 4 as the node
    // manager's "phaseoutput" carries them.
    bool setPhaseOutput(int phaseOutput);
    void lock();
    void unlock();
    void queueRCDSelfTest();
    void abortQueuedRCDSelfTest();
    // The outlet's meter whose phase currents are fed to the unit when the outlet does not
    // measure with the unit itself; not owned, and it must outlive the driver. Null feeds 0 A.
    void setCurrentFeedMeter(EnergyMeter* meter);

    // Accessors, main thread: the driver's last data, without talking to the unit.
    int port() const { return m_port; }
    quint8 unitAddress() const { return m_address; }
    bool usesIso15118() const { return m_iso15118; }
    OcuState state() const { return m_state; }
    OcuProductFamily productFamily() const { return m_family; }
    bool isDetected() const { return m_detected; }
    // Of the last ChargeControllerStatus; the three-bit field can also hold the undefined 7.
    CpState cpState() const;
    // 13, 20, 32 or 63 A of the plugged cable, 0 without one.
    quint16 cableRating() const;
    bool fuseFeedback() const;
    bool lockFeedback() const;
    bool contactorOutput() const;
    bool contactorFeedback(Phase phase) const;
    bool anyContactorClosed() const;
    quint8 hardwareRevision() const { return m_hardwareRevision; }
    RcdType rcdType() const { return m_rcdType; }
    bool modeEPending() const;
    bool rcdSelfTestPending() const;
    quint8 rcdSelfTestResult() const;
    // Kind 0 "Soft" or 1 "Hard"; 0 for any other kind.
    quint16 contactorCycleCount(int type) const;
    QString serialNumber() const;
    OcuFirmwareVersion runningVersion() const;
    FirmwareUpdateState firmwareUpdateState() const { return m_firmwareUpdateState; }
    // What is offered to the vehicle and the phase output, as last commanded.
    float chargeCurrent() const;
    int phaseOutput() const;
    quint16 chargeControlWord() const;
    // A charge the unit kept running from before this daemon started (pilot in C, contactor
    // closed, a current offered): the current it offers, which the daemon goes on offering.
    // Given once; empty when there was none.
    std::optional<float> takeKeptCharge();
    quint16 configurationWord() const;
    QList<OcuCommand> queuedCommands() const;
    // Polling turns so far; for diagnostics.
    quint64 pollingTurns() const { return m_pollingTurns; }

    // The meter inside the unit.
    QString info() const override;
    EnergyMeterType meterType() const override;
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

    // TemperatureNTC in °C; 0.0 until the temperatures have been read.
    double temperature() const override;

    // The polling turn, on the reader thread.
    void useContext(modbus_t* context) override;
    bool isStale() const override;
    bool isFaulty() const override;
    int unitType() const override;
    void setDisabled(bool disabled) override;
    bool isDisabled() const override;
    qint64 msecsUntilDue() const override;
    // No current is offered any more; the write goes first in the next turn.
    void prepareStop() override;
    // The unit has confirmed it, or is not there to write to.
    bool readyToStop() const override;

Q_SIGNALS:
    // voltage is the measured pilot voltage.
    void gotNewCpState(int port, CpState mode, float voltage);
    void gotError(int port, OcuErrorCode errorCode);
    void cableConnected(int port);
    void cableRemoved(int port);
    void stateChanged(int port, OcuState newState);
    void contactorFeedbackChanged(int port, Phase phase, bool state);
    void fuseFeedbackChanged(int port, bool state);
    void lockFeedbackChanged(int port, bool state);
    void firmwareUpdateFailed(int port);
    void newReading();
    // The hardware revision read at the unit's start (0 unknown, 1 to 4 for A to D); the node
    // manager relays it as OcuRevisionUpdated.
    void ocuRevisionUpdated(int port, int revision);

private Q_SLOTS:
    void _updateMode(int port);

private:
    // Polling turn and start-up handshake.
    bool _communicationTimedOut() const;
    void _restartCommunicationTimer();
    void _setState(OcuState state);
    void _setOffline();
    bool _readProductId();
    bool _readExceptionStatus();
    void _handleApplicationStateChange();
    void _readVendorId();
    void _readSerialNumber();
    QString _readGitSha();
    void _readHardwareVersion();
    void _readRCDType();
    void _firmwareBookkeeping(bool* endTurn);
    OcuFirmwareVersion _firmwareFileVersion() const;
    void _initFirmwareUpgrade();
    void _handleBootloader();
    void _eraseApplication();
    void updateFirmware();

    // Command queue; the _queue helpers expect the mutex held.
    void _queueCommand(OcuCommand command);
    void _queueChargeControlWrite();
    void _removeCommands(std::initializer_list<OcuCommand> commands);
    void _handleCommandQueue();
    void _writeChargeControl();
    bool _chargeControlMustArrive(quint16 word) const;
    void _writeConfiguration();

    // Register access with the turn's context.
    bool _readRegisters(int address, int count, quint16 values[]);
    bool _writeRegister(int address, quint16 value);
    bool _sendGeneralCommand(int index);
    bool _writeSingleRegisterToBootloader(int reg, quint16 value, bool strict);
    QByteArray _rawExchange(const QByteArray& request, int* error);

    // Status readers and measurements; the status readers answer false when their register
    // could not be read.
    bool _readChargeControllerStatus();
    // Before anything is written to the charge control: a restarted daemon keeps the offer of
    // a charge the unit went on with while no daemon ran.
    void _checkKeptCharge(quint16 status);
    bool _readChargeErrorStatus();
    bool _readSystemStatus();
    bool _readResetStatus(quint16* reasons);
    void _acknowledgeReset(quint16 reasons);
    // reported: the exception status told of the reset; otherwise only reasons in ResetStatus
    // make one. False when that could not be read.
    bool _handleReset(bool reported);
    void _readMeasurements();
    // The measurements out of turn, where the unit counts energy itself.
    void _readEnergyNow();
    void _readTemperatures();
    void _writeMeterCurrents();
    void _runRCDSelfTest();
    void _readSelfTestStatus();
    void _readContactorCycleCounts();
    void _updateCpStateMode();

    quint16 _configuration() const;
    quint16 _offeredChargeControl(quint16 word) const;

    const int m_port;
    const quint8 m_address;
    const bool m_iso15118;
    std::unique_ptr<OcuCpModeLink> m_cpModeLink;

    // Written on the reader thread, read by the accessors.
    std::atomic<bool> m_detected{false};
    std::atomic<quint16> m_chargeControllerStatus;
    std::atomic<quint16> m_systemStatus{0};
    std::atomic<OcuState> m_state{OcuState::Unknown};
    std::atomic<OcuProductFamily> m_family{OcuProductFamily::UnknownProduct};
    std::atomic<quint8> m_hardwareRevision{0};
    std::atomic<FirmwareUpdateState> m_firmwareUpdateState{FirmwareUpdateState::Idle};
    std::atomic<RcdType> m_rcdType{RcdType::Unknown};
    std::array<std::atomic<float>, 3> m_currents;
    std::array<std::atomic<float>, 3> m_voltages;
    // The unit's energy counter in hundredths of a watt-hour and its value at the session's
    // start; -1 until read.
    std::atomic<qint64> m_energyCounter{-1};
    std::atomic<qint64> m_sessionStartCounter{-1};
    std::atomic<quint64> m_pollingTurns{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopConfirmed{false};

    // Reader thread only.
    modbus_t* m_context = nullptr;
    bool m_stateChanged = false;
    quint16 m_vendorId = 0;
    quint16 m_installationAttempts = 0;
    // What is left to write of the image; parsed anew at the start of every installation.
    QList<HexRecord> m_firmwareRecords;
    quint16 m_reportedErrors = 0;
    // Event bits of the exception status whose register is still to be read. The unit clears
    // its events when it answers, so an answer lost on the line takes them along: after a
    // failed exchange every register is read once more, a reset only where ResetStatus shows
    // reasons.
    quint8 m_unreadEvents = 0;
    // The unit took the self-test command: SystemStatus is read every turn until the test no
    // longer runs, as a short test may come and go between two polls of the event byte.
    bool m_rcdSelfTestSent = false;
    QMap<int, bool> m_cycleCountChanged;
    // The charge-control word the unit has confirmed; unknown after a reset.
    std::optional<quint16> m_confirmedChargeControl;
    // The unit's first status of this run has been judged for a charge it kept running.
    bool m_keptChargeChecked = false;
    // The reader thread's own times stay on the machine's clock: no test steps that thread.
    QElapsedTimer m_offlineRetryTimer;
    QElapsedTimer m_measurementTimer;
    QElapsedTimer m_restartTimer;
    // When the last polling turn began.
    QElapsedTimer m_turnTimer;

    // Main thread only.
    double m_sessionEnergy = 0.0;

    // Shared between the threads; held only while the data is read or changed, never across
    // an exchange with the unit.
    mutable std::mutex m_mutex;
    std::deque<OcuCommand> m_commandQueue;
    // Lock and unlock replace each other; a failed unlock is kept only while no later lock or
    // unlock was asked for.
    quint64 m_lockRequests = 0;
    quint16 m_chargeControl = 0;
    float m_assignedCurrent = 0.0f;
    std::optional<float> m_keptCharge;
    quint16 m_configuration = 0;
    // The port's settings have been taken (configure).
    bool m_configured = false;
    QElapsedTimer m_communicationTimer;
    CommonTypes::CpStateMode m_cpStateMode = CommonTypes::CpStateMode::MODE_NORMAL;
    bool m_rcdSelfTestPending = false;
    RcdSelfTestResult m_rcdSelfTestResult = RcdSelfTestResult::TestOk;
    bool m_modeEPending = false;
    EnergyMeter* m_feedMeter = nullptr;
    QString m_serialNumber;
    OcuFirmwareVersion m_runningVersion;
    QMap<int, quint16> m_cycleCounts;
    QList<qint16> m_temperatures;
};
