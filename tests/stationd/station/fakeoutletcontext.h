/*
 * Stands in for an outlet when one of its features is tested alone. The test sets public fields,
 * the feature reads them through the OutletContext overrides, and what the feature asks for is
 * counted or appended to text lists that the test compares afterwards. Requests mostly don't feed
 * back into the answers: raising an alarm or assigning a current leaves the matching answer as the
 * test set it. The exceptions are the limits, which are really stored, and the session, which
 * takes a tag and a stop reason.
 */
#pragma once

#include "chargesession.h"
#include "constants.h"
#include "energymeter.h"
#include "fakeoutletsettings.h"
#include "idtoken.h"
#include "outletcontext.h"
#include "stationservices.h"
#include "systemclock.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>

#include <algorithm>

// The outlet as one of its features sees it, set by the test: no bus, no station.
class FakeOutletContext : public OutletContext {
public:
    // The station's services the feature reaches; a test that follows them gives its own.
    StationServices* stationServices = &m_baseServices;
    FakeOutletSettings config;
    // The wall clock the feature reads; the machine's (through the program clock) unless given.
    const SystemClock* wallClock = &m_machineClock;
    // Changing this does not rebuild energyMeter, which is constructed with its own fixed
    // arguments.
    int portNumber = 1;
    EvseManagerTypes::ChargeState state = EvseManagerTypes::ChargeState::Available;
    ChargeSession session;
    EnergyMeter energyMeter{1, nullptr};
    QList<ReadingContext> sentMeterValues;
    int statusNotifications = 0;
    int ledRefreshes = 0;
    // "enable", "disable" and "stop <reason>" in their order.
    QStringList calls;
    // Not owned. While it is null the feature sees an outlet without a backend, so a test that
    // needs one must set it and keep it alive.
    Backend* backendLink = nullptr;
    bool withMeter = true;
    // What appliedCurrent answers. assignCurrent does not update it, so a test that expects the
    // current to have taken effect sets it by hand.
    int applied = 0;
    std::optional<float> temperature;
    // "raise <n>", "clear <n>" and "daemon <n> <on>" by the alarm's number.
    QStringList alarms;
    QMap<LimitationType, int> limits;
    // "assign <A>", "resume" and "pause" to the outlet daemon.
    QStringList daemon;
    int sessionEnergyUpdates = 0;
    int scheduleRequests = 0;
    bool threePhase = true;
    EvseManagerTypes::ConnectorType connector = EvseManagerTypes::ConnectorType::MennekesOutlet;
    // The clock's epoch unless set. A change of state does not move it, so a test of elapsed time
    // sets both.
    std::chrono::steady_clock::time_point stateSince{};
    std::shared_ptr<EnergyMeterSession> signedMeter;
    // What hasAlarm answers, kept apart from the recorded raise and clear requests: raiseAlarm
    // does not add to it.
    QList<Alarms::AlarmType> active;
    std::shared_ptr<IdToken> tag = std::make_shared<IdToken>(QStringLiteral("TAG1"));
    int finishedSessions = 0;
    int authMode = 1;
    bool daemonLinkValid = true;
    // "authorize", "deauthorize", "connected", "indicate <n>" and "stop <reason>".
    QStringList control;

    int port() const override { return portNumber; }
    const QLoggingCategory& logCategory() const override { return m_category; }
    StationServices& services() override { return *stationServices; }
    OutletSettings& settings() override { return config; }
    const SystemClock& clock() const override { return *wallClock; }
    EvseManagerTypes::ChargeState chargeState() const override { return state; }
    ChargeSession& chargeSession() override { return session; }
    EnergyMeter& meter() override { return energyMeter; }
    void sendMeterValues(ReadingContext context) override { sentMeterValues << context; }
    void sendStatusNotification() override { ++statusNotifications; }
    void refreshLedState() override { ++ledRefreshes; }
    void setOutletEnabled(bool enabled) override
    {
        calls << (enabled ? QStringLiteral("enable") : QStringLiteral("disable"));
    }
    void stopSession(std::optional<StopReason> reason) override
    {
        // A missing reason is recorded as "stop -", so it can be told from a stop with a named
        // reason.
        calls << QStringLiteral("stop %1").arg(reason ? stopReasonToString(*reason) : "-");
    }
    Backend* backend() override { return backendLink; }
    bool hasEnergyMeter() override { return withMeter; }
    int appliedCurrent() const override { return applied; }
    std::optional<float> sampledTemperature() override { return temperature; }
    void raiseAlarm(Alarms::AlarmType alarm) override
    {
        alarms << QStringLiteral("raise %1").arg(int(alarm));
    }
    void clearAlarm(Alarms::AlarmType alarm) override
    {
        alarms << QStringLiteral("clear %1").arg(int(alarm));
    }
    void setDaemonAlarm(Alarms::AlarmType alarm, bool on) override
    {
        // The flag is written as a number: switching alarm 4 on gives "daemon 4 1", switching it
        // off "daemon 4 0".
        alarms << QStringLiteral("daemon %1 %2").arg(int(alarm)).arg(on);
    }
    void setLimit(LimitationType kind, int amps) override { limits.insert(kind, amps); }
    void removeLimit(LimitationType kind) override { limits.remove(kind); }
    bool hasLimit(LimitationType kind) const override { return limits.contains(kind); }
    int limitOf(LimitationType kind) const override
    {
        // A kind without a limit reads as NoLimitCurrent, unlike lowestLimit, which answers 0 when
        // there are no limits.
        return limits.value(kind, Constants::NoLimitCurrent);
    }
    int lowestLimit() const override
    {
        // Iterating a QMap yields its values, so limits of 16 and 10 give 10. The test for an
        // empty map comes first because there would be no element to dereference.
        return limits.isEmpty() ? 0 : *std::min_element(limits.begin(), limits.end());
    }
    bool assignCurrent(int amps) override
    {
        daemon << QStringLiteral("assign %1").arg(amps);
        // Reports success whatever the value; a refused assignment can't be played through this
        // class.
        return true;
    }
    void setCharging(bool charging) override
    {
        daemon << (charging ? QStringLiteral("resume") : QStringLiteral("pause"));
    }
    void updateSessionEnergy() override { ++sessionEnergyUpdates; }
    void requestSchedule() override { ++scheduleRequests; }
    bool isThreePhase() override { return threePhase; }
    EvseManagerTypes::ConnectorType connectorType() const override { return connector; }
    std::chrono::steady_clock::time_point chargeStateSince() const override { return stateSince; }
    std::shared_ptr<EnergyMeterSession> energyMeterSession() override { return signedMeter; }
    bool hasAlarm(Alarms::AlarmType alarm) override { return active.contains(alarm); }
    void applySessionTag() override { session.setTag(tag); }
    void sessionFinished() override { ++finishedSessions; }
    void signalAuthorization(bool authorized) override
    {
        control << (authorized ? QStringLiteral("authorize") : QStringLiteral("deauthorize"));
    }
    void vehicleConnected() override { control << QStringLiteral("connected"); }
    bool isDaemonLinkValid() override { return daemonLinkValid; }
    void indicate(int indication) override
    {
        control << QStringLiteral("indicate %1").arg(indication);
    }
    void stop(StopReason reason) override
    {
        // Unlike stopSession, which just records the request, this also writes the reason into the
        // session, where the feature can read it back.
        session.setStopReason(reason);
        control << QStringLiteral("stop %1").arg(stopReasonToString(reason));
    }
    int getAuthMode() override { return authMode; }

    // A running session with the central system's transaction id.
    void openSession(int transaction)
    {
        // Starts from a fresh session, so no tag or stop reason of an earlier one remains. The
        // charge state is not touched; a test that needs a charging outlet sets state as well.
        session = ChargeSession();
        session.setConnectorId(portNumber);
        session.start(Energy(0), Energy(0));
        session.setOcppTransaction(transaction);
    }

private:
    // The default targets of stationServices and wallClock, which point into this same object.
    StationServices m_baseServices;
    SystemClock m_machineClock;
    // QLoggingCategory can't be copied, and so neither can this class; the two pointers above
    // therefore can't end up aimed at another instance's members.
    QLoggingCategory m_category{"outlet.test"};
};
