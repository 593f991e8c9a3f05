#pragma once

#include "busnames.h"
#include "configstore.h"
#include "embeddedstation.h"
#include "fakeoutlet.h"
#include "metervalues.h"
#include "ocpptypes.h"
#include "outlettemperaturederating.h"
#include "recordingbackend.h"
#include "standin.h"
#include "stationtimings.h"
#include "testbus.h"

#include <QDBusPendingReply>
#include <QStringList>

#include <memory>

// An outlet at a port of its own whose charge state the test sets; it records what the station
// asks of it.
class StationOutlet : public FakeOutlet {
public:
    explicit StationOutlet(int port)
        : FakeOutlet(std::to_string(port))
        , m_port(port)
    {}

    EvseManagerTypes::ChargeState state = EvseManagerTypes::ChargeState::Available;
    QStringList calls;
    QList<Alarms::AlarmType> alarms;
    // Written by setLedDimmed() and read back by ledBrightnessFlag(); neither leaves a line in
    // calls.
    bool authorizationEnabled = true;

    int port() const override { return m_port; }
    EvseManagerTypes::ChargeState chargeState() const override { return state; }
    void enable() override { calls << QStringLiteral("enable"); }
    void temporaryDisable(StopReason stopReason, int reason, bool stopSessionNow) override
    {
        calls << QStringLiteral("temporaryDisable %1 %2 %3")
                     .arg(int(stopReason))
                     .arg(reason)
                     .arg(stopSessionNow);
    }
    void temporaryEnable(int reason) override
    {
        calls << QStringLiteral("temporaryEnable %1").arg(reason);
    }
    void setProfileLimit(int amps) override
    {
        calls << QStringLiteral("setProfileLimit %1").arg(amps);
    }
    void setLedDimmed(bool full) override { authorizationEnabled = full; }
    bool ledBrightnessFlag() override { return authorizationEnabled; }
    void updateOutletsSession() override { calls << QStringLiteral("updateOutletsSession"); }
    void raiseAlarm(Alarms::AlarmType alarm) override
    {
        // An alarm raised twice is listed once, so the list shows which alarms stand, in the order
        // they were first raised.
        if (!alarms.contains(alarm))
            alarms << alarm;
    }
    void clearAlarm(Alarms::AlarmType alarm) override { alarms.removeAll(alarm); }
    bool hasAlarm(Alarms::AlarmType alarm) override { return alarms.contains(alarm); }
    void setTemperatureLimit(const HwMon::Location& location, int amps) override
    {
        // Not recorded but passed to the derating code, which works on this outlet; a test looks
        // at the resulting limits instead of calls.
        OutletTemperatureDerating::applyLimit(*this, int(location), amps);
    }
    Ocpp::StatusNotification statusNotification() override
    {
        Ocpp::StatusNotification notification;
        // Only the connector is filled in; the other fields keep their defaults whatever state is
        // set to.
        notification.connectorId = m_port;
        return notification;
    }
    MeterValues sampleMeterValues(ReadingContext context) override
    {
        calls << QStringLiteral("sampleMeterValues %1").arg(int(context));
        MeterValues values;
        values.setConnectorId(m_port);
        return values;
    }

private:
    int m_port;
};

// Waits shortened for a test run; each test sets what it needs on top.
inline StationTimings shortTimings()
{
    using std::chrono::milliseconds;
    StationTimings timings;
    timings.bootStatusDelay = milliseconds(20);
    timings.triggerDelay = milliseconds(20);
    timings.rebootRequest = milliseconds(200);
    timings.resetRequest = milliseconds(200);
    // Long where the others are short: an hour does not run out within a test.
    timings.restartGuard = std::chrono::hours(1);
    timings.onlineTimeoutMinute = milliseconds(300);
    timings.onlineTimeoutRetry = milliseconds(200);
    timings.invalidTimeMonitor = milliseconds(100);
    timings.startDelaySecond = milliseconds(1);
    return timings;
}

// A station on the test's settings, without outlets of its own: it gets recording ones.
struct StationUnderTest {
    // The members are initialised in the order they are declared, so the settings exist before the
    // station is built. The default platform text has an outlet size of 0; the outlets added below
    // are then the only ones.
    StationUnderTest(const QByteArray& main, int outlets = 0,
                     const QByteArray& platform = QByteArrayLiteral("[outlet]\nsize=0\n"),
                     const QByteArray& platformMap = QByteArray())
        : config(main, platform, platformMap)
        , station(std::make_unique<EmbeddedStation>())
    {
        for (int port = 1; port <= outlets; ++port) {
            fakes.push_back(std::make_unique<StationOutlet>(port));
            station->addOutlet(fakes.back().get());
        }
    }
    // The station holds pointers to the fakes, so it has to go before them.
    ~StationUnderTest() { station.reset(); }

    // Ports count from 1: port 1 is index 0. Port 0 or one past the last makes at() throw.
    StationOutlet& outlet(int port) { return *fakes.at(size_t(port - 1)); }

    ConfigStore config;
    std::vector<std::unique_ptr<StationOutlet>> fakes;
    std::unique_ptr<EmbeddedStation> station;
};

inline QStringList standInCalls(StandIn& standIn)
{
    QDBusPendingReply<QStringList> reply = standIn.control().Calls();
    reply.waitForFinished();
    return reply.value();
}

inline QStringList callsContaining(const QStringList& calls, const QString& part)
{
    QStringList found;
    for (const QString& call : calls) {
        // Matches anywhere in the text and keeps order and repeats, so the size of the result
        // tells how often something was called.
        if (call.contains(part))
            found << call;
    }
    return found;
}

// A private bus with the outlet daemon's and the system manager's stand-ins.
struct StationStandIns {
    bool start()
    {
        if (!bus.start())
            return false;
        outletd =
            std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
        sysmanager =
            std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
        if (!outletd->start() || !sysmanager->start()) {
            qWarning().noquote() << outletd->errorOutput() << sysmanager->errorOutput();
            return false;
        }
        return true;
    }
    bool clearCalls()
    {
        return succeeded(outletd->control().ClearCalls()) &&
               succeeded(sysmanager->control().ClearCalls());
    }

    TestBus bus;
    std::unique_ptr<StandIn> outletd;
    std::unique_ptr<StandIn> sysmanager;
};
