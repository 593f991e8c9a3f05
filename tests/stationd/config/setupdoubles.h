/*
 * Replaces everything around the configuration manager with doubles that append to one shared log,
 * so a test can compare the order of steps across station, services and backend hand-over.
 * RecordedSetup installs them and builds the manager; the test then runs set-up on it. Set-up asks
 * RecordingSetupServices for a backend factory, which makes a RecordingBackend and reports it with
 * finished(). The log belongs to the test and has to outlive the doubles, which keep only a
 * pointer to it.
 */
#pragma once

#include "backendfactory.h"
#include "configurationmanager.h"
#include "recordingbackend.h"
#include "setupservices.h"
#include "stationlink.h"

#include <QPointer>
#include <QStringList>

#include <memory>

// One record of what set-up did, shared by the doubles below so that tests can check the order.
using EventLog = QStringList;

// A two-outlet station that records the operations set-up and applied settings ask of it.
class RecordingStationLink : public StationLink {
public:
    explicit RecordingStationLink(EventLog* log)
        : m_log(log)
    {}

    int heartbeatInterval() const override { return heartbeat; }
    void setHeartbeatInterval(int seconds) override
    {
        // Stored as well as recorded, so that heartbeatInterval() gives the new value afterwards.
        heartbeat = seconds;
        record(QStringLiteral("setHeartbeatInterval %1").arg(seconds));
    }
    int outletCount() const override { return 2; }
    std::optional<EvseManagerTypes::ChargeState> chargeState(int) const override
    {
        // No value for any port, so callers take their path for an outlet that has nothing to
        // report.
        return std::nullopt;
    }
    std::optional<QString> meterPublicKey(int) const override { return std::nullopt; }
    std::optional<QList<int>> contactorCycleCounts(int) const override { return std::nullopt; }
    int phaseSequence(int) override { return 0; }
    bool hasOperativeOutlet() const override { return true; }
    std::optional<QString> connectedControllerIdentity() const override { return std::nullopt; }
    // This and the empty operations after it leave no trace in the log; a test cannot tell from it
    // whether they were called.
    void reboot() override {}
    void upgradeFirmware(const QString&) override {}
    void debugAlwaysFail(bool) override {}
    void forceConnectionLost() override {}
    void reloadChargingProfiles() override {}

    void setStationIdentity(const QString& identity) override
    {
        record(QStringLiteral("setStationIdentity ") + identity);
    }
    void indicate(int port, int indication) override
    {
        record(QStringLiteral("indicate %1 %2").arg(port).arg(indication));
    }
    void setClockAlignedDataInterval(int seconds) override
    {
        record(QStringLiteral("setClockAlignedDataInterval %1").arg(seconds));
    }
    void setMeterValueSampleInterval(int seconds) override
    {
        record(QStringLiteral("setMeterValueSampleInterval %1").arg(seconds));
    }
    void setConnectionTimeOut(unsigned seconds) override
    {
        record(QStringLiteral("setConnectionTimeOut %1").arg(seconds));
    }
    void setLightIntensity(int intensity) override
    {
        record(QStringLiteral("setLightIntensity %1").arg(intensity));
    }
    void setUnlockConnectorOnEVSideDisconnect(bool value) override
    {
        record(QStringLiteral("setUnlockConnectorOnEVSideDisconnect %1").arg(value));
    }
    void reloadQrCodeParameters() override { record(QStringLiteral("reloadQrCodeParameters")); }
    Backend* backend() override { return m_backend.data(); }
    void setBackend(Backend* backend) override
    {
        m_backend = backend;
        // The text names the receiver, as the session manager and the firmware upgrade get the
        // backend too and log into the same list. Taking the backend away with null logs the same
        // line.
        record(QStringLiteral("station setBackend"));
    }
    bool isAvailabilityChangePending(int port) const override
    {
        return pendingPorts.contains(port);
    }

    int heartbeat = 240;
    QList<int> pendingPorts;

private:
    void record(const QString& event) { m_log->append(event); }

    EventLog* m_log;
    // Does not own the backend and turns null by itself when the backend is deleted.
    QPointer<Backend> m_backend;
};

// Makes a RecordingBackend, at once or from the event loop as a connecting client would.
class RecordingBackendFactory : public BackendFactory {
    Q_OBJECT
public:
    explicit RecordingBackendFactory(bool immediate)
        : m_immediate(immediate)
    {}

    Backend* backend() const override { return m_backend.data(); }

public Q_SLOTS:
    void beginCreateBackend(QObject* parent = nullptr) override
    {
        const auto create = [this, parent] {
            // Without a parent the backend belongs to the factory and goes with it.
            m_backend = new RecordingBackend(parent ? parent : this);
            emit finished();
        };
        // When immediate, finished() is emitted before this function returns, so listeners must be
        // connected beforehand. Otherwise backend() stays null until the event loop turns, and the
        // parent has to live until then; if the factory is deleted first, the queued call is
        // dropped.
        if (m_immediate)
            create();
        else
            QMetaObject::invokeMethod(this, create, Qt::QueuedConnection);
    }

private:
    bool m_immediate;
    QPointer<Backend> m_backend;
};

// Records set-up's calls beyond the store; the station is the recording link.
class RecordingSetupServices : public SetupServices {
public:
    explicit RecordingSetupServices(EventLog* log)
        : station(log)
        , m_log(log)
    {}

    // Only logs; the station double exists from the start as a member.
    void buildStation() override { record(QStringLiteral("buildStation")); }
    std::unique_ptr<BackendFactory> createBackendFactory(const QList<BackendProtocol>& protocols,
                                                         const QString& url) override
    {
        // The log shows how many protocols were offered, not which: two of them give
        // "createBackendFactory 2" followed by the address.
        record(QStringLiteral("createBackendFactory %1 %2").arg(protocols.size()).arg(url));
        urls.append(url);
        // With no protocols the backend is made at once; with one or more it comes from the event
        // loop.
        return std::make_unique<RecordingBackendFactory>(protocols.isEmpty());
    }
    void handBackendToSessionManager(Backend*) override
    {
        record(QStringLiteral("session manager setBackend"));
    }
    void handBackendToFirmwareUpgrade(Backend*) override
    {
        record(QStringLiteral("firmware setBackend"));
    }
    void prepareFirmwareUpgrade() override { record(QStringLiteral("prepareFirmwareUpgrade")); }
    bool upgradeStatusFileExists() override { return statusFile; }
    bool isRebootRequired() override { return rebootRequired; }
    QObject* createAlarmService(QObject* parent) override
    {
        record(QStringLiteral("createAlarmService"));
        // A plain object stands for the service. The pointer kept here turns null when its parent
        // deletes it, so a test can see whether it still exists.
        return alarmService = new QObject(parent);
    }
    QObject* createDiagnosticManager(QObject* parent) override
    {
        record(QStringLiteral("createDiagnosticManager"));
        return new QObject(parent);
    }
    QObject* createLoadBalancingStatus(QObject* parent) override
    {
        record(QStringLiteral("createLoadBalancingStatus"));
        return new QObject(parent);
    }
    void startLoadBalancingController() override
    {
        record(QStringLiteral("startLoadBalancingController"));
    }
    void setRfidLedsEnabled(bool enabled) override
    {
        record(QStringLiteral("setRfidLedsEnabled %1").arg(enabled));
    }

    RecordingStationLink station;
    QStringList urls;
    // The test sets this and rebootRequired before set-up asks; the questions themselves are not
    // logged.
    bool statusFile = false;
    bool rebootRequired = false;
    QPointer<QObject> alarmService;

private:
    void record(const QString& event) { m_log->append(event); }

    EventLog* m_log;
};

// A configuration manager, not yet set up, with the recording doubles installed as the daemon's
// own; all of it is undone when it goes.
class RecordedSetup {
public:
    explicit RecordedSetup(EventLog* log)
        : services(log)
    {
        // The provider keeps a pointer to this object, which therefore must stay where it is; the
        // manager member, being a unique_ptr, already rules out copying. It is installed before
        // the manager is built, so the station can be found from the manager's constructor on.
        ConfigurationManager::setStationProvider([this] { return &services.station; });
        manager = std::make_unique<ConfigurationManager>(services);
        ConfigurationManager::setInstance(manager.get());
    }
    ~RecordedSetup()
    {
        // The manager goes while the provider is still installed, so its destructor can still
        // reach the station.
        manager.reset();
        ConfigurationManager::setInstance(nullptr);
        ConfigurationManager::setStationProvider({});
    }

    // Declared before the manager, which is built with a reference to it, and so destroyed after
    // it.
    RecordingSetupServices services;
    std::unique_ptr<ConfigurationManager> manager;
};
