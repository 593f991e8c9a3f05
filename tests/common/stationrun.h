#pragma once

#include "busnames.h"
#include "exampleroot.h"
#include "notifylistener.h"
#include "ocusimnames.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

// The station as the system tests run it: one machine of a private bus, the platform stand-ins
// and the control-unit simulator, all on one VT_ROOT seeded with the example settings, then
// Portvane and Vantrel, each waited for READY. The options take parts of it away for the daemon
// tests (Vantrel alone on settings of the test's own, Flarion first, a Portvane started by the
// test) or make it a second machine. What a test places below the root before the programs
// start goes between prepare() and startPrograms().
class StationRun {
public:
    using Environment = QList<std::pair<QString, QString>>;

    struct Options {
        // The outlet daemon's stand-in in place of Portvane and the control-unit simulator.
        bool outletDaemonStandIn = false;
        // The control-unit simulator, for Portvane; off for Vantrel alone (a site controller
        // without outlets of its own) or a Portvane on a line of the test's own.
        bool controlUnits = true;
        // Unit addresses of signing meters beside the control units on their line; outlet n
        // reads the one at address n with n\energymeter=2 in platform.ini.
        QList<int> signingMeters;
        bool rfidReader = true;
        // The LED manager stand-in; off where the real Flarion runs.
        bool ledManager = true;
        bool hardwareMonitor = false;
        // Started ahead of Portvane, so that it sees every state the others send.
        bool flarion = false;
        // What startPrograms() starts, in this order; empty: Flarion where asked for, Portvane
        // on the control units, then Vantrel.
        QStringList programs;
        // Vantrel told its database folder on the command line.
        bool dbPathArgument = false;
        // Off where the test writes every settings file itself.
        bool exampleSettings = true;
        // Keys placed at the head of vantrel.ini's general group.
        QByteArray generalSettings;
        // Values beside VT_ROOT for Vantrel, such as logging rules.
        Environment vantrelEnvironment;
        // A folder of the test's own as the root; empty: one of the run's own.
        QString root;
        // A second machine beside the test's: its bus is not the test's system bus (connection()
        // reaches it), and everything on it is told its address.
        bool otherMachine = false;
    };

    // Vantrel alone on the system manager's stand-in, on settings the test writes itself; with
    // programs set (and controlUnits for a line), Portvane or Flarion alone on the same.
    static Options vantrelAlone()
    {
        Options options;
        options.controlUnits = false;
        options.rfidReader = false;
        options.ledManager = false;
        options.exampleSettings = false;
        return options;
    }

    ~StationRun() { stopPrograms(); }

    // The bus, the stand-ins, the root with its database folder and the settings.
    bool prepare(const Options& options, QString* error)
    {
        m_options = options;
        m_rootPath = m_options.root.isEmpty() ? m_root.path() : m_options.root;
        if (!m_bus.start(!m_options.otherMachine)) {
            *error = QStringLiteral("no private bus");
            return false;
        }
        if (!m_notify.isValid()) {
            *error = QStringLiteral("no notification socket");
            return false;
        }
        const bool controlUnits = m_options.controlUnits && !m_options.outletDaemonStandIn;
        if (!_startStandIn(m_sysManager, "vt-sim-sysmanager", BusNames::SysManager, error) ||
            (m_options.rfidReader &&
             !_startStandIn(m_rfidd, "vt-sim-rfidd", BusNames::Rfidd, error)) ||
            (m_options.ledManager &&
             !_startStandIn(m_leds, "vt-sim-ledmanager", BusNames::LedManager, error)) ||
            (m_options.outletDaemonStandIn &&
             !_startStandIn(m_outletd, "vt-sim-outletd", BusNames::SlaveController, error)) ||
            (controlUnits && !_startStandIn(m_ocu, "vt-sim-ocu", OcuSimNames::Service, error,
                                            _controlUnitArguments())) ||
            (m_options.hardwareMonitor && !_startStandIn(m_hardwareMonitor, "vt-sim-hwmon",
                                                         HardwareMonitorNames::Service, error)))
            return false;
        if (m_options.programs.isEmpty()) {
            if (m_options.flarion)
                m_options.programs << QStringLiteral("Flarion");
            if (controlUnits)
                m_options.programs << QStringLiteral("Portvane");
            m_options.programs << QStringLiteral("Vantrel");
        }
        if ((m_options.exampleSettings && !seedExampleRoot(root())) || !QDir().mkpath(dbPath())) {
            *error = QStringLiteral("cannot seed ") + root();
            return false;
        }
        if (!_useSigningMeters(error))
            return false;
        return m_options.generalSettings.isEmpty() || _addGeneralSettings(error);
    }

    bool startPrograms(QString* error)
    {
        for (const QString& name : std::as_const(m_options.programs)) {
            if (!startProgram(name, error))
                return false;
        }
        return true;
    }

    // prepare() and startPrograms() in one, where nothing goes below the root in between.
    bool start(const Options& options, QString* error)
    {
        return prepare(options, error) && startPrograms(error);
    }

    // Starts one of them (again, after a test stopped it) and waits until it is ready;
    // environment goes beside what the run gives it.
    bool startProgram(const QString& name, QString* error, const Environment& environment = {})
    {
        std::unique_ptr<ProgramRunner>& runner = program(name);
        runner = std::make_unique<ProgramRunner>(name, root(), &m_notify);
        runner->setEnvironmentValue(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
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
        for (const auto& [key, value] : environment)
            runner->setEnvironmentValue(key, value);
        runner->start(arguments);
        if (runner->waitForReady())
            return true;
        *error = name + QStringLiteral(": ") + runner->errorOutput();
        return false;
    }

    // SIGKILL, as a power cut ends it; true once it ended and its bus name is gone.
    bool killProgram(const QString& name)
    {
        std::unique_ptr<ProgramRunner>& runner = program(name);
        if (!runner)
            return false;
        runner->process().kill();
        if (!runner->process().waitForFinished(5000))
            return false;
        runner.reset();
        const QString busName = name == QLatin1String("Vantrel")    ? BusNames::StationCore
                                : name == QLatin1String("Portvane") ? BusNames::SlaveController
                                                                    : BusNames::LedManager;
        QDBusConnection bus = connection();
        return QTest::qWaitFor([&] { return !bus.interface()->isServiceRegistered(busName); },
                               5000);
    }

    // Sends SIGTERM to one of them and waits: the exit status, 128 and the signal's number for
    // a crash, -1 when it did not end in time. The runner stays, with its log, until reset.
    int terminate(const QString& name, int timeoutMs = 10000)
    {
        QProcess& process = program(name)->process();
        process.terminate();
        if (!process.waitForFinished(timeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                            : 128 + process.exitCode();
    }

    // Vantrel ahead of the daemons it calls.
    void stopPrograms()
    {
        m_vantrel.reset();
        m_portvane.reset();
        m_flarion.reset();
    }

    // Removes the settings folder with the database in it, for a test whose cases each write
    // the settings of their own.
    bool clearSettings() { return QDir(etc()).removeRecursively() && QDir().mkpath(dbPath()); }

    // A file below the root, by its absolute path on the station ("/var/tmp/platform.conf").
    bool writeFile(const QString& absolute, const QByteArray& content) const
    {
        const QString path = root() + absolute;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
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
    // The test's connection to the run's bus.
    QDBusConnection connection() const
    {
        return m_options.otherMachine
                   ? QDBusConnection::connectToBus(m_bus.address(),
                                                   QStringLiteral("station:") + m_bus.address())
                   : QDBusConnection::systemBus();
    }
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
    bool _startStandIn(std::unique_ptr<StandIn>& standIn, const char* program,
                       const QString& busName, QString* error, const QStringList& arguments = {})
    {
        standIn = std::make_unique<StandIn>(QString::fromLatin1(program), busName);
        standIn->setRoot(root());
        if (m_options.otherMachine)
            standIn->setBusAddress(m_bus.address());
        if (standIn->start(arguments))
            return true;
        *error = QString::fromLatin1(program) + QStringLiteral(": ") + standIn->errorOutput();
        return false;
    }

    QStringList _controlUnitArguments() const
    {
        if (m_options.signingMeters.isEmpty())
            return {};
        QStringList addresses;
        for (const int address : m_options.signingMeters)
            addresses << QString::number(address);
        return {QStringLiteral("--em580"), addresses.join(QLatin1Char(','))};
    }

    // Outlet n of the example platform map reads its signing meter at address n.
    bool _useSigningMeters(QString* error)
    {
        if (m_options.signingMeters.isEmpty())
            return true;
        QFile platform(etc() + QStringLiteral("/platform.ini"));
        QByteArray content;
        if (platform.open(QIODevice::ReadOnly)) {
            content = platform.readAll();
            platform.close();
        }
        for (const int address : std::as_const(m_options.signingMeters)) {
            const QByteArray key = QByteArray::number(address) + "\\energymeter=";
            const qsizetype at = content.indexOf("\n" + key);
            if (at < 0) {
                *error = QStringLiteral("no meter of outlet %1 in platform.ini").arg(address);
                return false;
            }
            const qsizetype end = content.indexOf('\n', at + 1);
            content.replace(at + 1, (end < 0 ? content.size() : end) - at - 1, key + "2");
        }
        if (platform.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            platform.write(content) == content.size())
            return true;
        *error = QStringLiteral("cannot write ") + platform.fileName();
        return false;
    }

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
