/*
 * Lets a test steer a charge controller by hand: inputs are plain members the test assigns, and
 * commands end up in lists it can compare. ChargeFixture writes the settings files, and start()
 * then builds the configuration and the system manager from them and publishes the latter together
 * with the fake board as globals. Settings therefore go through set() before start() if the
 * managers are to read them at construction. The vehicle's side is played by emitting the
 * controller's signals, after which settle() runs the queued events.
 */
#pragma once

#include "chargecontroller.h"
#include "chargedurations.h"
#include "configurationmanager.h"
#include "energymeter.h"
#include "led.h"
#include "machinestate.h"
#include "platformdriver.h"
#include "settingsfixture.h"
#include "systemmanager.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <array>
#include <limits>
#include <memory>

// An LED link that records what would have been shown.
class RecordingLed : public Led {
    Q_OBJECT
public:
    using Led::Led;
    // Requests end in the lists instead of reaching the base class, and repeats are kept, so a
    // test can also see that the same state was set twice.
    void setState(int state) override { states << state; }
    void setBrightness(int brightness) override { brightnesses << brightness; }
    void indicate(int indication) override { indications << indication; }

    QList<int> states;
    QList<int> brightnesses;
    QList<int> indications;
};

// A meter whose currents the test sets; it carries the signals of the meters that announce
// their readings.
class FakeMeter : public EnergyMeter {
    Q_OBJECT
public:
    FakeMeter()
        : EnergyMeter("fake")
    {}

    QString info() const override { return QStringLiteral("FAKE"); }
    EnergyMeterType meterType() const override { return EnergyMeterType::PlatformMeter; }
    int phaseSequence() const override { return 0; }
    QString id() const override { return {}; }
    QString serial() const override { return {}; }
    // Counts the calls without touching session, so sessionEnergy() goes on answering the old
    // value until the test assigns a new one.
    void resetSessionEnergy() override { ++sessionStarts; }
    void updateBacklight(bool on) override { backlight << on; }
    double current(int phase) const override
    {
        // Phases count from 1: current(2) reads currents[1]. Phase 0 or 4 gives NaN, the same
        // answer as a phase the test has not set.
        return phase >= 1 && phase <= 3 ? currents[phase - 1] : NaN;
    }
    double voltage(int) const override { return NaN; }
    double totalEnergy() const override { return NaN; }
    double totalEnergyExported() const override { return NaN; }
    double power() const override { return NaN; }
    double errorRate() const override { return NaN; }
    double frequency() const override { return NaN; }
    double powerFactor(int) const override { return NaN; }
    double sessionEnergy() const override { return session; }
    double sessionEnergyExported() const override { return NaN; }

    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal even to itself, so an unset reading has to be checked with std::isnan and not
    // with a comparison.
    std::array<double, 3> currents{NaN, NaN, NaN};
    double session = NaN;
    int sessionStarts = 0;
    QList<bool> backlight;

Q_SIGNALS:
    // Assigning currents or session emits nothing; a test that wants its new readings announced
    // emits this signal itself.
    void valuesUpdated();
    void raiseFault(Alarms::AlarmType alarm);
    void meterDetected(int idCode);
};

// The board as the test wants it, recording every command.
class FakePlatformDriver : public PlatformDriver {
    Q_OBJECT
public:
    FakePlatformDriver()
    {
        for (int port = 1; port <= 2; ++port)
            leds[port - 1] = std::make_unique<RecordingLed>(port);
    }

    bool setup() override { return true; }
    int portCount() override { return 2; }
    // Fuse, contactor, CP state and meter exist once for the whole board and the port is ignored,
    // so closing the contactor for port 1 makes port 2 read closed as well.
    bool isFuseOk(int port) override { return fuseOk; }
    // By default the contactor obeys at once. With feedbackFollowsDemand cleared the two are
    // independent: demand true with feedback false plays a contactor that did not close.
    bool contactorFeedback(int port) override { return feedbackFollowsDemand ? demand : feedback; }
    bool reservedFlag1() override { return false; }
    int reservedValue1() override { return 0; }
    void setContactor(int port, bool closed) override
    {
        // Every command is kept, repeats included, while demand holds just the latest one.
        contactorCommands << closed;
        demand = closed;
    }
    bool contactorDemand(int port) override { return demand; }
    bool setPhaseOutput(int port, int phaseOutput) override
    {
        phaseOutputs << phaseOutput;
        return true;
    }
    void reservedCommand(int) override {}
    bool reservedFlag2() override { return true; }
    bool reservedFlag3() override { return true; }
    Led* led(int port) override { return port >= 1 && port <= 2 ? leds[port - 1].get() : nullptr; }
    EnergyMeter* energyMeter(int port) override { return meter; }
    CpState cpState(int port) override { return cp; }
    bool setChargeCurrent(int port, float amps) override
    {
        chargeCurrents << amps;
        return true;
    }
    bool setResetLine(int port, bool released) override
    {
        resetLines << released;
        return true;
    }
    bool reservedFlag4() override { return true; }
    bool reservedFlag5() override { return true; }
    bool reservedFlag6() override { return true; }
    bool reservedFlag7() override { return true; }
    void setReservedMode(int, int) override {}
    int reservedMode(int) override { return 2; }
    int reservedValue2() override { return 0; }
    bool reservedFlag8() override { return true; }
    bool isMcuTimedOut() override { return mcuTimedOut; }
    bool reservedFlag9() override { return true; }

    // Unlike led(), this does not check the range: port must be 1 or 2, as it indexes the array
    // directly.
    RecordingLed& recordingLed(int port) { return *leds[port - 1]; }

    bool fuseOk = true;
    bool mcuTimedOut = false;
    bool demand = false;
    bool feedbackFollowsDemand = true;
    bool feedback = false;
    // Assigning this changes only what cpState() answers. The test has to emit gotCpStateChanged
    // itself for a listener to learn of it.
    CpState cp = CpState::A;
    // Not owned: the test keeps the meter alive for as long as the board may hand it out. Null
    // means that the port has no meter.
    EnergyMeter* meter = nullptr;
    QList<bool> contactorCommands;
    QList<float> chargeCurrents;
    QList<bool> resetLines;
    QList<int> phaseOutputs;
    // Owned by the board, so pointers obtained from led() are valid only during its lifetime. Port
    // 1 is at index 0.
    std::array<std::unique_ptr<RecordingLed>, 2> leds;
};

// The smallest derived controller: the board reports nothing about the vehicle by itself, the
// test emits the vehicle's events.
class TestChargeController : public ChargeController {
    Q_OBJECT
public:
    explicit TestChargeController(int port)
        : ChargeController(port)
    {}

    // The session endings that the control-unit controller adds.
    void addSessionEndings()
    {
        // Set on the enclosing session state, so the transitions apply whichever of its child
        // states is active.
        m_session->addTransition(this, &ChargeController::EvseStopSession, m_finished);
        m_session->addTransition(this, &ChargeController::EvseDeauthorized, m_finished);
    }

    void stopCharging() override
    {
        // Counted before the signal goes out, so that a directly connected slot already sees the
        // new number.
        ++stops;
        Q_EMIT EvseStopSession();
    }
    void resumeCharging() override { Q_EMIT EvseResume(); }
    // What a board-driving controller would offer the vehicle now.
    void _updateCurrentLimit() override
    {
        // Noted before the base class acts, and appended even when unchanged, so the length of
        // offers is also the number of updates.
        offers << assignedCurrent();
        ChargeController::_updateCurrentLimit();
    }
    quint16 cableRating() override { return 20; }
    void wake(int) override {}
    bool isEvConnected() override { return evConnected; }

    using ChargeController::_checkCBCLoop;
    using ChargeController::countCbcEvent;
    using ChargeController::countPpChange;
    using ChargeController::penaltyActive;

    // Independent of the board's cp: a test that plugs a vehicle in sets both if the code under
    // test looks at both.
    bool evConnected = false;
    int stops = 0;
    QList<int> offers;
};

// "key=value" with the key as the settings name it, into the file below root the setting lives
// in.
inline void writeSettings(const QString& root, const QStringList& assignments)
{
    for (const QString& assignment : assignments) {
        const QString key = assignment.section(u'=', 0, 0);
        // Takes everything after the first '=', so "a=b=c" stores "b=c" under a. An assignment
        // without '=' stores an empty value.
        const QString value = assignment.section(u'=', 1);
        const bool platformFile = Setting::storage(Setting::fromKey(key)) == Setting::Platform;
        // The object lives for one assignment, and its destructor writes the change to disk, so
        // the file is complete before anything reads it.
        QSettings ini(root + (platformFile ? QStringLiteral("/mnt/data/etc/platform.ini")
                                           : QStringLiteral("/mnt/data/etc/vantrel.ini")),
                      QSettings::IniFormat);
        // A value with commas is stored as a list: "6,16" becomes two entries. As a single string
        // QSettings would quote it in the file and read it back as one value.
        if (value.contains(u','))
            ini.setValue(key, value.split(u','));
        else
            ini.setValue(key, value);
    }
}

// Settings files, the system manager and the fake board of one test, with every duration of
// charge control shortened by the factor given.
class ChargeFixture {
public:
    explicit ChargeFixture(double timeFactor = 1.0)
    {
        ChargeDurations::set(ChargeDurations().scaled(timeFactor));
        m_files.writePlatformConf("");
        m_files.writePlatformIni("[General]\n");
        m_files.writeVantrelIni("[General]\n");
    }
    ~ChargeFixture()
    {
        // The globals are cleared here because the destructor's body runs before the members are
        // destroyed; otherwise they would point to a dead board and system manager. The durations
        // are static as well and would carry over into the next test.
        PlatformDriver::setGlobal(nullptr);
        SystemManager::setGlobal(nullptr);
        ChargeDurations::set(ChargeDurations());
    }

    void set(const QStringList& assignments) { writeSettings(m_files.root(), assignments); }

    // Reads the settings written so far and publishes the system manager and the board.
    void start()
    {
        startSettings();
        PlatformDriver::setGlobal(&board);
    }
    // The same without the board, for a test that brings its own platform.
    void startSettings()
    {
        m_configuration = std::make_shared<ConfigurationManager>();
        m_system = std::make_unique<SystemManager>(m_configuration);
        SystemManager::setGlobal(m_system.get());
    }

    FakePlatformDriver board;

private:
    SettingsFixture m_files;
    std::shared_ptr<ConfigurationManager> m_configuration;
    // Declared after the configuration it is built with, and therefore destroyed before it.
    std::unique_ptr<SystemManager> m_system;
};

// Lets the machine work off every queued event.
inline void settle()
{
    // Handling one event can queue others, so several rounds are run. The loop does not wait for
    // timers that are not yet due; a test that depends on one must wait for it separately.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

inline QString stateName(EvseManagerTypes::ChargeState state)
{
    return EvseManagerTypes::toString(state);
}
