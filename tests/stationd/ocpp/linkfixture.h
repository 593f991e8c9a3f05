#pragma once

#include "busnames.h"
#include "centralsystem.h"
#include "centralsystempeer.h"
#include "chargepoint16.h"
#include "ocppconfig.h"
#include "ocpptimings.h"
#include "standin.h"
#include "systemlog.h"
#include "testbus.h"
#include "wsclient.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// Durations of a test run: retries come within a second. Calls time out after 2 s: the peer is
// a process of its own, and on a loaded machine its answer may take a good part of a second; a
// boot that timed out would come again only after its interval.
inline void shortenOcppTimings()
{
    Ocpp::OcppTimings& timings = Ocpp::OcppTimings::current();
    timings.reconnectSyncedMs = 200;
    timings.reconnectUnsyncedMs = 200;
    timings.callTimeoutMs = 2000;
    timings.lateAnswerMs = 2000;
    timings.callCheckMs = 20;
    timings.queueFailedRetryMs = 300;
    timings.queueRefusedRetryMs = 600;
    timings.bootSimRetryMs = 300;
    timings.intervalSecondMs = 100;
    timings.statusRetryMs = 300;
}

// The private bus with the system manager's stand-in, for a whole test program.
struct LinkBus {
    bool start(QString* error)
    {
        return bus.start() &&
               startStandIns({{&sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, error);
    }
    TestBus bus;
    std::unique_ptr<StandIn> sysManager;
};

// One backend on a strict central system: the settings, the peer, the client's first
// connection and the backend started on it. The clock is never set ("ntp").
struct LinkFixture {
    // No vendor extension unless named: a missing list is back-filled from the endpoint.
    explicit LinkFixture(const QByteArray& extraMain = QByteArray(),
                         const QByteArray& customizations = QByteArray())
    {
        Ocpp::SystemLog::setSink([this](int, const QString& line) { systemLog << line; });
        config = std::make_unique<OcppConfig>(
            "chargeboxidentity=CP-1\nCustomizationCtrlEnabled=" + customizations +
            "\n[ocpp]\nWebSocketPingInterval=0\nTimeSource=ntp\n" + extraMain);
    }
    ~LinkFixture()
    {
        backend.reset();
        peer.reset();
        config.reset();
        Ocpp::SystemLog::setSink({});
    }

    // Starts the peer with the boot answer given and connects; false when something failed.
    bool connect() { return connect(accepted()); }
    bool connect(const QJsonObject& bootAnswer)
    {
        peer = std::make_unique<CentralSystemPeer>();
        if (!peer->start()) {
            qWarning() << peer->error();
            return false;
        }
        if (!bootAnswer.isEmpty())
            peer->setAnswer(QStringLiteral("BootNotification"), bootAnswer);
        auto client = std::make_unique<Ocpp::WsClient>(peer->url() + QStringLiteral("CP-1"));
        client->setPreferredSubprotocols({QStringLiteral("ocpp1.6")});
        QSignalSpy connected(client.get(), &Ocpp::WsClient::clientConnected);
        client->attemptConnect();
        if (!connected.wait(5000))
            return false;
        backend = std::make_unique<Ocpp::CentralSystem>(
            std::move(client), std::make_unique<Ocpp::ChargePoint16>(nullptr));
        backend->start();
        return true;
    }

    bool waitForStatus(Backend::RegistrationStatus status, int timeoutMs = 5000)
    {
        return CentralSystemPeer::waitFor([&] { return backend->registrationStatus() == status; },
                                          timeoutMs);
    }

    static QJsonObject accepted(int interval = 300)
    {
        return {{"status", "Accepted"},
                {"interval", interval},
                {"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    }

    QStringList systemLog;
    std::unique_ptr<OcppConfig> config;
    std::unique_ptr<CentralSystemPeer> peer;
    std::unique_ptr<Ocpp::CentralSystem> backend;
};
