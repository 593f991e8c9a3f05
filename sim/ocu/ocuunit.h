#pragma once

#include "ocusimmap.h"
#include "rtuunit.h"
#include "simobject.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>

// One simulated outlet control unit at unit address 80 + port, steered through the properties
// of org.vantrel.sim.Ocu at /ocu/<port>. The line's thread asks it for the answer to each
// request; a unit changes only while it answers, so whatever a test sets is in force by the
// next request. Properties that the master changes too (lock, currents, counters, running
// version, mode) act when they are set to a new value; the others are read at every request.
class OcuUnit : public SimObject, public RtuUnit {
    Q_OBJECT
public:
    explicit OcuUnit(int port, QObject* parent = nullptr);

    int port() const { return m_port; }
    quint8 unitAddress() const { return quint8(OcuSimMap::UnitBase + m_port); }
    std::optional<QByteArray> answer(const QByteArray& request) override;

private:
    enum class Mode { Application, Bootloader };

    QVariant _preset(const char* name) const;
    bool _presetChanged(const char* name, QVariant* value);
    void _applyPresets();
    void _advanceClock();
    void _countEnergy();
    quint32 _energyCounter() const;
    void _updateContactor();
    void _updateDraw();
    quint16 _measuredMilliamperes(int phase) const;
    void _restart(Mode mode, quint16 reasons);
    void _restartLater(Mode mode);

    bool _bootloader() const { return m_mode == Mode::Bootloader; }
    // Whether the comma-separated list in the property holds the value.
    bool _listed(const char* name, quint16 value) const;
    bool _refusesWrite(quint16 reg) const;
    OcuSimMap::Family _family() const;
    std::optional<quint16> _registerValue(int address) const;
    quint16 _systemStatus() const;
    quint16 _chargeControllerStatus() const;
    double _controlPilotVoltage() const;

    QByteArray _readRegisters(const QByteArray& request) const;
    QByteArray _writeRegister(const QByteArray& request);
    QByteArray _applicationCommand(const QByteArray& request, quint16 value);
    QByteArray _bootloaderCommand(const QByteArray& request, quint16 reg, quint16 value);
    bool _runBootloaderCommand(quint16 value);
    QByteArray _exceptionStatus();
    QByteArray _writeFileRecord(const QByteArray& request);
    // Whether the answer is one of those still to be lost, which it then uses up.
    bool _losesAnswer(const QByteArray& request, const QByteArray& answer);

    const int m_port;
    QElapsedTimer m_clock;
    QMap<QString, QVariant> m_applied;

    Mode m_mode = Mode::Application;
    bool m_restarting = false;
    Mode m_restartMode = Mode::Application;
    qint64 m_restartAt = 0;
    bool m_applicationValid = true;
    bool m_flashEnabled = false;
    int m_imageWords = 0;

    quint16 m_softwareRevision = 0;
    quint16 m_versionAdd = 0;
    QString m_versionSha;

    quint16 m_resetStatus = 0;
    bool m_resetPending = false;
    bool m_configured = false;
    quint16 m_configuration = 0;
    quint16 m_chargeControl = 0;
    quint16 m_cpStateMode = 0;
    // The vehicle's current on a phase, ramping from one target to the next.
    struct Draw {
        double from = 0.0;
        double to = 0.0;
        double now = 0.0;
        qint64 since = 0;
    };
    std::array<Draw, 3> m_draw{};
    std::array<std::optional<quint16>, 3> m_fedCurrents{};
    double m_energy = 0.0;
    qint64 m_energyCountedAt = 0;
    bool m_locked = false;
    bool m_contactorClosed = false;
    quint16 m_relayCountHard = 0;
    quint16 m_relayCountSoft = 0;
    bool m_selfTestRunning = false;
    qint64 m_selfTestEndsAt = 0;
    quint16 m_selfTestStatus = 0;

    // What function 7 last reported of the registers 258, 259 and 5; -1 reports at once.
    std::array<int, 3> m_reported{-1, -1, -1};
    QStringList m_answersToLose;
};
