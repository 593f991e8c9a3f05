#pragma once

#include "outletauthfixture.h"
#include "outletconnection.h"
#include "outlettimings.h"
#include "sessionfixture.h"

#include "comorvexslavecontrollernodemanagerinterface.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

// The services of the outlet fixture, which also keep what the outlets hand to the session and
// schedule managers. The session manager's calls still reach the one started, if any.
class SessionServices : public AuthServices {
public:
    QList<ChargeSession> started;
    QList<ChargeSession> stopped;
    QList<ChargeSession> updated;
    QStringList transactionStarts;
    // Answers in place of the session manager and the settings when set.
    std::optional<bool> tableFull;
    std::optional<std::optional<int>> energyLimitWh;

    void registerSessionStart(ChargeSession& session) override
    {
        DaemonStationServices::registerSessionStart(session);
        started << session;
    }
    void registerSessionStop(ChargeSession& session) override
    {
        DaemonStationServices::registerSessionStop(session);
        stopped << session;
    }
    void updateSession(const ChargeSession& session) override
    {
        DaemonStationServices::updateSession(session);
        updated << session;
    }
    bool sessionLimitReached() override
    {
        return tableFull ? *tableFull : DaemonStationServices::sessionLimitReached();
    }
    void setTransactionStart(int port, const QDateTime& start) override
    {
        transactionStarts << QStringLiteral("%1 %2").arg(port).arg(start.toString(Qt::ISODate));
    }
    std::optional<int> sessionEnergyLimitWh(int port) override
    {
        return energyLimitWh ? *energyLimitWh : DaemonStationServices::sessionEnergyLimitWh(port);
    }
    void reset()
    {
        clear();
        started.clear();
        stopped.clear();
        updated.clear();
        transactionStarts.clear();
        tableFull.reset();
        energyLimitWh.reset();
    }
};

// The outlet fixture with short outlet waits, the outlet daemon's signals sent through its
// stand-in (each call returns once the outlets have had the signal) and, when asked for, a
// session manager on a database of the test's own.
class OutletSessionFixture : public OutletAuthFixture {
public:
    using ms = std::chrono::milliseconds;

    static OutletTimings shortTimings()
    {
        OutletTimings timings;
        timings.assignmentDelay = ms(300);
        timings.startSessionRetry = ms(40);
        timings.closeSessionRetry = ms(40);
        timings.signedDataWaitLimit = ms(400);
        timings.phaseDrawSettle = ms(300);
        return timings;
    }

    bool start()
    {
        if (!OutletAuthFixture::start())
            return false;
        StationServices::setInstance(&recorded);
        daemon = std::make_unique<ComOrvexSlavecontrollerNodemanagerInterface>(
            BusNames::SlaveController, SlaveControllerPaths::NodeManager,
            QDBusConnection::systemBus());
        probe = std::make_unique<OutletConnection>();
        probeUpdates = std::make_unique<QSignalSpy>(probe.get(), &OutletConnection::OutletUpdate);
        return true;
    }

    // The timings apply to the outlets built now.
    bool build(const QByteArray& main, const QByteArray& platform = {},
               const OutletTimings& timings = shortTimings())
    {
        OutletTimings::set(timings);
        recorded.reset();
        return OutletAuthFixture::build(main, platform);
    }
    void teardown()
    {
        OutletAuthFixture::teardown();
        recorded.setSessionManager(nullptr);
        sessions.reset();
        recorded.reset();
        OutletTimings::set(OutletTimings());
        // The stand-in keeps its alarms and presets from one test to the next.
        for (uchar port : {uchar(1), uchar(2)}) {
            for (Alarms::AlarmType alarm : daemon->GetActiveAlarms(port).value())
                setDaemonAlarm(port, alarm, false);
        }
        preset(QStringLiteral("CableRating1"), 32);
        preset(QStringLiteral("OpenChargeMeterFile1"),
               QStringLiteral("No open charge meter file content exist"));
        deliver();
    }

    // After build: the outlets reach this manager from now on.
    SessionManager& startSessionManager()
    {
        sessions = std::make_unique<SessionFixture>();
        // The fixture's own settings reader would hide the station's.
        SessionSettings::setReader([](Setting setting) { return stationSetting(setting); });
        SessionManager& manager = sessions->startManager();
        recorded.setSessionManager(&manager);
        return manager;
    }

    bool emitSignal(const QString& name, const QVariantList& arguments)
    {
        return succeeded(outletd->control().EmitSignal(SlaveControllerPaths::NodeManager,
                                                       SlaveControllerInterfaces::NodeManager, name,
                                                       arguments)) &&
               deliver();
    }
    // The daemon's status report of a port: charge state, meter readings and status.
    bool report(const QVariantMap& values, int port = 1)
    {
        const QString json = QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Compact));
        return emitSignal(QStringLiteral("EvseStatusChanged"), {QString::number(port), json});
    }
    bool reportState(int state, QVariantMap values = {}, int port = 1)
    {
        values.insert(QStringLiteral("charge_state"), state);
        return report(values, port);
    }
    bool reportMeterState(int state, int port = 1)
    {
        return emitSignal(QStringLiteral("EnergyMeterSessionStateChanged"),
                          {QString::number(port), QString::number(state)});
    }
    // Raised or cleared by the daemon, which announces the outlet's new alarm list.
    bool setDaemonAlarm(uchar port, Alarms::AlarmType alarm, bool on)
    {
        return succeeded(daemon->SetAlarmState(port, alarm, on)) && deliver();
    }
    bool preset(const QString& name, const QVariant& value)
    {
        return succeeded(outletd->control().SetProperty(SlaveControllerPaths::NodeManager,
                                                        QStringLiteral("org.vantrel.sim.Outlet"),
                                                        name, QDBusVariant(value)));
    }

    // A report for a port no outlet has follows everything sent before; once the probe has it,
    // so have the outlets.
    bool deliver()
    {
        const qsizetype before = probeUpdates->size();
        if (!succeeded(outletd->control().EmitSignal(
                SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
                QStringLiteral("EvseStatusChanged"), {QStringLiteral("9"), QStringLiteral("{}")})))
            return false;
        if (!QTest::qWaitFor([&] { return probeUpdates->size() > before; }))
            return false;
        QCoreApplication::processEvents();
        return true;
    }

    SessionServices recorded;
    std::unique_ptr<SessionFixture> sessions;
    std::unique_ptr<ComOrvexSlavecontrollerNodemanagerInterface> daemon;
    std::unique_ptr<OutletConnection> probe;
    std::unique_ptr<QSignalSpy> probeUpdates;
};
