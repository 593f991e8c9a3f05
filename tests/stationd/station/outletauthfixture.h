#pragma once

#include "busnames.h"
#include "chargesession.h"
#include "configstore.h"
#include "daemonstationservices.h"
#include "embeddedoutlet.h"
#include "embeddedstation.h"
#include "ocpptypes.h"
#include "queueddbusmethodexecutor.h"
#include "recordingbackend.h"
#include "sessionsettings.h"
#include "standin.h"
#include "stationsetting.h"
#include "testbus.h"

#include <QDBusPendingReply>
#include <QHash>
#include <QStringList>
#include <QTest>

#include <memory>

// What the outlets ask of the services beyond the outlet daemon, and the session manager's
// answers and the uptime that a test sets; power control and schedules as in the daemon.
class AuthServices : public DaemonStationServices {
public:
    QStringList calls;
    QList<ChargeSession> sessions;
    QHash<int, ChargeSession> kept;
    QList<int> takenPorts;
    qint64 uptime = 3600;

    void indicateOutlet(int port, int indication) override
    {
        calls << QStringLiteral("indicateOutlet %1 %2").arg(port).arg(indication);
    }
    void setOutletState(int port, int chargeState) override
    {
        calls << QStringLiteral("setOutletState %1 %2").arg(port).arg(chargeState);
    }
    void clearTxProfiles(int port) override
    {
        calls << QStringLiteral("clearTxProfiles %1").arg(port);
    }
    bool startMqttBroker(int) override { return true; }
    QList<ChargeSession> activeSessions() override { return sessions; }
    ChargeSession takeRestartSession(int port) override
    {
        takenPorts << port;
        return kept.take(port);
    }
    qint64 programUptimeSeconds() override { return uptime; }

    // The calls that start with prefix.
    QStringList callsStartingWith(const QString& prefix) const
    {
        QStringList result;
        for (const QString& call : calls) {
            if (call.startsWith(prefix))
                result << call;
        }
        return result;
    }
    void clear()
    {
        calls.clear();
        sessions.clear();
        kept.clear();
        takenPorts.clear();
        uptime = 3600;
    }
};

// A station whose outlets talk to the outlet daemon's stand-in, with a recording backend and
// the services above.
class OutletAuthFixture {
public:
    // Once per test program, before any bus use.
    bool start()
    {
        if (!bus.start())
            return false;
        outletd =
            std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
        if (!outletd->start())
            return false;
        StationServices::setInstance(&services);
        return true;
    }
    void finish() { StationServices::setInstance(nullptr); }

    // "[outlet]" of the platform file holds two outlets unless platform says otherwise.
    bool build(const QByteArray& main, const QByteArray& platform = {})
    {
        config = std::make_unique<ConfigStore>(
            main, platform.isNull() ? QByteArrayLiteral("[outlet]\nsize=2\n") : platform);
        // The authorization handler reads the same settings, as in the daemon.
        SessionSettings::setReader([](Setting setting) { return stationSetting(setting); });
        station = std::make_unique<EmbeddedStation>();
        station->setBackend(&backend);
        backend.clear();
        services.calls.clear();
        return station->outlet(1) && clearDaemonCalls();
    }
    void teardown()
    {
        station.reset();
        SessionSettings::setReader({});
        config.reset();
        services.clear();
        backend.setRegistrationStatus(Backend::OnlineAccepted);
    }

    EmbeddedOutlet* outlet(int port) { return static_cast<EmbeddedOutlet*>(station->outlet(port)); }

    // The stand-in's node-manager calls whose names are listed, oldest first, without the
    // interface's prefix. The outlets' calls go out on the same connection before this one.
    QStringList daemonCalls(const QStringList& names = {QStringLiteral("AuthorizeOutlet"),
                                                        QStringLiteral("DeAuthorizeOutlet"),
                                                        QStringLiteral("Indicate"),
                                                        QStringLiteral("SetAlarmState")})
    {
        _waitForQueuedCommands();
        QDBusPendingReply<QStringList> reply = outletd->control().Calls();
        reply.waitForFinished();
        const QString prefix = SlaveControllerInterfaces::NodeManager + QLatin1Char('.');
        QStringList result;
        for (QString call : reply.value()) {
            if (!call.startsWith(prefix))
                continue;
            call.remove(0, prefix.size());
            if (names.contains(call.section(QLatin1Char('('), 0, 0)))
                result << call;
        }
        return result;
    }
    // The stand-in clears at once, while calls that came before may still wait to be recorded;
    // reading the calls first waits for them.
    bool clearDaemonCalls()
    {
        _waitForQueuedCommands();
        outletd->control().Calls().waitForFinished();
        return succeeded(outletd->control().ClearCalls());
    }

    // Queued commands (enable, disable, alarm state) go out one after the other as the replies
    // come in on the event loop.
    static void _waitForQueuedCommands()
    {
        QTest::qWaitFor([] { return queuedCommandsInFlight() == 0; }, 5000);
    }

    // The statuses of the notifications the backend received.
    QStringList statuses() const
    {
        QStringList result;
        for (const Ocpp::StatusNotification& n : backend.statusNotifications)
            result << Ocpp::statusToString(n.status);
        return result;
    }

    TestBus bus;
    std::unique_ptr<StandIn> outletd;
    AuthServices services;
    std::unique_ptr<ConfigStore> config;
    std::unique_ptr<EmbeddedStation> station;
    RecordingBackend backend;
};
