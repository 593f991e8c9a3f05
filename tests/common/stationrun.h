#pragma once

#include "busnames.h"
#include "exampleroot.h"
#include "notifylistener.h"
#include "ocusimnames.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <utility>

// The station as the system tests run it: a private bus, the platform stand-ins and the
// control-unit simulator, whose folder is every program's VT_ROOT (the control-unit line lies
// there) seeded with the example settings, then Portvane and Vantrel, each waited for READY.
// What a test places below the root before the programs start goes between prepare() and
// startPrograms(). With the outlet daemon's stand-in, Vantrel runs alone on the stand-ins.
class StationRun {
public:
    struct Options {
        // The outlet daemon's stand-in in place of Portvane and the control-unit simulator; the
        // root is then a folder of the run's own.
        bool outletDaemonStandIn = false;
        bool rfidReader = true;
        // The LED manager stand-in; off where the real Flarion runs.
        bool ledManager = true;
        bool hardwareMonitor = false;
        // Started ahead of Portvane, so that it sees every state the others send.
        bool flarion = false;
        // Vantrel told its database folder on the command line.
        bool dbPathArgument = false;
        // Keys placed at the head of vantrel.ini's general group.
        QByteArray generalSettings;
        // Values beside VT_ROOT for Vantrel, such as logging rules.
        QList<std::pair<QString, QString>> vantrelEnvironment;
    };

    ~StationRun() { stopPrograms(); }

    // The bus, the stand-ins, the seeded root with its database folder and the settings.
    bool prepare(const Options& options, QString* error)
    {
        m_options = options;
        if (!m_bus.start()) {
            *error = QStringLiteral("no private bus");
            return false;
        }
        if (!m_notify.isValid()) {
            *error = QStringLiteral("no notification socket");
            return false;
        }
        if (!startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, error) ||
            (m_options.rfidReader &&
             !startStandIns({{&m_rfidd, "vt-sim-rfidd", BusNames::Rfidd}}, error)) ||
            (m_options.ledManager &&
             !startStandIns({{&m_leds, "vt-sim-ledmanager", BusNames::LedManager}}, error)) ||
            (m_options.outletDaemonStandIn
                 ? !startStandIns({{&m_outletd, "vt-sim-outletd", BusNames::SlaveController}},
                                  error)
                 : !startStandIns({{&m_ocu, "vt-sim-ocu", OcuSimNames::Service}}, error)) ||
            (m_options.hardwareMonitor &&
             !startStandIns({{&m_hardwareMonitor, "vt-sim-hwmon", HardwareMonitorNames::Service}},
                            error)))
            return false;
        m_rootPath = m_ocu ? m_ocu->root() : m_root.path();
        if (!seedExampleRoot(root()) || !QDir().mkpath(dbPath())) {
            *error = QStringLiteral("cannot seed ") + root();
            return false;
        }
        return m_options.generalSettings.isEmpty() || _addGeneralSettings(error);
    }

    // Flarion where asked for, then Portvane (unless its stand-in runs) and Vantrel.
    bool startPrograms(QString* error)
    {
        return (!m_options.flarion || startProgram(QStringLiteral("Flarion"), error)) &&
               (m_options.outletDaemonStandIn || startProgram(QStringLiteral("Portvane"), error)) &&
               startProgram(QStringLiteral("Vantrel"), error);
    }

    // prepare() and startPrograms() in one, where nothing goes below the root in between.
    bool start(const Options& options, QString* error)
    {
        return prepare(options, error) && startPrograms(error);
    }

    // Starts one of them (again, after a test stopped it) and waits until it is ready.
    bool startProgram(const QString& name, QString* error)
    {
        std::unique_ptr<ProgramRunner>& runner = program(name);
        runner = std::make_unique<ProgramRunner>(name, root(), &m_notify);
        QStringList arguments;
        if (name == QLatin1String("Portvane")) {
            // The line's polling would fill the log.
            runner->setEnvironmentValue(QStringLiteral("QT_LOGGING_RULES"),
                                        QStringLiteral("modbus.debug=false"));
        } else if (name == QLatin1String("Vantrel")) {
            for (const auto& [key, value] : std::as_const(m_options.vantrelEnvironment))
                runner->setEnvironmentValue(key, value);
            if (m_options.dbPathArgument)
                arguments << QStringLiteral("--dbpath=") + dbPath();
        }
        runner->start(arguments);
        if (runner->waitForReady())
            return true;
        *error = name + QStringLiteral(": ") + runner->errorOutput();
        return false;
    }

    // Vantrel ahead of the daemons it calls.
    void stopPrograms()
    {
        m_vantrel.reset();
        m_portvane.reset();
        m_flarion.reset();
    }

    // "Flarion", "Portvane" or "Vantrel"; empty while not started.
    std::unique_ptr<ProgramRunner>& program(const QString& name)
    {
        if (name == QLatin1String("Vantrel"))
            return m_vantrel;
        return name == QLatin1String("Portvane") ? m_portvane : m_flarion;
    }
    // A stand-in by its program's name ("vt-sim-rfidd"); empty while not started or after a
    // test stopped it by resetting it.
    std::unique_ptr<StandIn>& standIn(const QString& program)
    {
        const std::pair<const char*, std::unique_ptr<StandIn>*> named[] = {
            {"vt-sim-sysmanager", &m_sysManager}, {"vt-sim-rfidd", &m_rfidd},
            {"vt-sim-ledmanager", &m_leds},       {"vt-sim-ocu", &m_ocu},
            {"vt-sim-outletd", &m_outletd},       {"vt-sim-hwmon", &m_hardwareMonitor}};
        for (const auto& [name, slot] : named)
            if (program == QLatin1String(name))
                return *slot;
        qFatal("no stand-in %s in the station run", qPrintable(program));
    }
    ProgramRunner& vantrel() { return *m_vantrel; }
    ProgramRunner& portvane() { return *m_portvane; }
    ProgramRunner& flarion() { return *m_flarion; }

    TestBus& bus() { return m_bus; }
    NotifyListener& notify() { return m_notify; }
    StandIn& sysManager() { return *m_sysManager; }
    StandIn& rfidd() { return *m_rfidd; }
    StandIn& leds() { return *m_leds; }
    StandIn& ocu() { return *m_ocu; }
    StandIn& outletd() { return *m_outletd; }

    QString root() const { return m_rootPath; }
    QString etc() const { return root() + QStringLiteral("/mnt/data/etc"); }
    QString dbPath() const { return etc() + QStringLiteral("/db"); }

private:
    bool _addGeneralSettings(QString* error)
    {
        QFile settings(etc() + QStringLiteral("/vantrel.ini"));
        QByteArray content;
        if (settings.open(QIODevice::ReadOnly)) {
            content = settings.readAll();
            settings.close();
        }
        if (content.contains("[General]\n")) {
            content.replace("[General]\n", "[General]\n" + m_options.generalSettings);
            if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                settings.write(content) == content.size())
                return true;
        }
        *error = QStringLiteral("cannot add the settings to ") + settings.fileName();
        return false;
    }

    Options m_options;
    TestBus m_bus;
    QTemporaryDir m_root;
    QString m_rootPath;
    NotifyListener m_notify;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_rfidd;
    std::unique_ptr<StandIn> m_leds;
    std::unique_ptr<StandIn> m_ocu;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<StandIn> m_hardwareMonitor;
    std::unique_ptr<ProgramRunner> m_flarion;
    std::unique_ptr<ProgramRunner> m_portvane;
    std::unique_ptr<ProgramRunner> m_vantrel;
};
