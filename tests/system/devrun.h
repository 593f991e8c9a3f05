#pragma once

#include "mosquittobroker.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// scripts/run itself, as a user starts it, in a temporary folder with private ports (web,
// station broker, firmware transfer) and without building. It runs in a process group of its
// own: stopping it is SIGTERM to the script, then SIGKILL to the group, and a test that dies
// takes it along.
class DevRun {
public:
    ~DevRun() { stop(); }

    // Settings placed into vantrel.ini before the start (key to value), beside the examples'.
    bool start(const QStringList& arguments, const QMap<QString, QVariant>& settings,
               QString* error)
    {
        if (!m_folder.isValid()) {
            *error = QStringLiteral("no folder");
            return false;
        }
        const QString etc = root() + QStringLiteral("/mnt/data/etc");
        QDir().mkpath(etc);
        QFile::copy(TestPaths::source(QStringLiteral("dist/examples/etc/vantrel.ini")),
                    etc + QStringLiteral("/vantrel.ini"));
        QSettings main(etc + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
        // No random start delay; the rest as the examples have it.
        main.setValue(QStringLiteral("DelayedChargingRandomRange"), 0);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            main.setValue(it.key(), it.value());
        main.sync();

        m_httpsPort = MosquittoBroker::freePort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
        environment.insert(QStringLiteral("VT_RUN_DIR"), folder());
        environment.insert(QStringLiteral("VT_BUILD_DIR"),
                           QDir::cleanPath(TestPaths::program(QStringLiteral(".."))));
        environment.insert(QStringLiteral("VT_WEB_HTTPS_PORT"), QString::number(m_httpsPort));
        for (const char* name :
             {"VT_WEB_HTTP_PORT", "VT_MQTT_PORT", "VT_MQTT_PSK_PORT", "VT_FIRMWARE_PORT",
              "VT_CENTRAL_SYSTEM_PORT", "VT_MODBUS_TCP_PORT", "VT_EMS_PORT"})
            environment.insert(QString::fromLatin1(name),
                               QString::number(MosquittoBroker::freePort()));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(folder() + QStringLiteral("/stdout"));
        m_process.setStandardErrorFile(folder() + QStringLiteral("/stderr"));
        m_process.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        m_process.start(TestPaths::source(QStringLiteral("scripts/run")),
                        QStringList{QStringLiteral("--no-build")} + arguments);
        m_started.start();
        if (!m_process.waitForStarted(5000)) {
            *error = m_process.errorString();
            return false;
        }
        const auto started = [this] {
            return output().contains("Station running.") ||
                   m_process.state() == QProcess::NotRunning;
        };
        if (!QTest::qWaitFor(started, 60000) || m_process.state() == QProcess::NotRunning ||
            !bus().isConnected()) {
            *error = QStringLiteral("the run did not start: ") + output() +
                     _read(QStringLiteral("/stderr")).right(3000);
            return false;
        }
        return true;
    }

    // A file below the run's root, placed before the start.
    bool place(const QString& path, const QByteArray& content)
    {
        const QString target = root() + path;
        QDir().mkpath(QFileInfo(target).path());
        QFile file(target);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // The environment value the run was given.
    QString value(const QString& name) const { return m_process.processEnvironment().value(name); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        const pid_t group = pid_t(m_process.processId());
        ::kill(group, SIGTERM);
        if (!m_process.waitForFinished(30000))
            ::kill(-group, SIGKILL);
        m_process.waitForFinished(5000);
        // Whatever the script left behind in its group.
        ::kill(-group, SIGKILL);
    }

    // Ctrl-C in the run's terminal: SIGINT to its process group. True once the script ended.
    bool interrupt(int timeoutMs)
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        ::kill(-pid_t(m_process.processId()), SIGINT);
        return m_process.waitForFinished(timeoutMs);
    }

    // Every process the run started, in its group or not: they carry its folder in their
    // environment.
    QList<qint64> processes() const
    {
        QList<qint64> found;
        const QByteArray mark = folder().toUtf8();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || pid == ::getpid())
                continue;
            QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(mark))
                found.append(pid);
        }
        return found;
    }

    QString folder() const { return m_folder.path(); }
    QString root() const { return folder() + QStringLiteral("/root"); }
    int httpsPort() const { return m_httpsPort; }
    qint64 elapsedMs() const { return m_started.elapsed(); }
    QString output() const { return _read(QStringLiteral("/stdout")); }
    QString runLog() const { return _read(QStringLiteral("/logs/run.log")); }
    QStringList logLines(const QString& program) const
    {
        return _read(QStringLiteral("/logs/") + program + QStringLiteral(".log"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString busAddress() const { return _read(QStringLiteral("/bus/address")).trimmed(); }
    QDBusConnection bus()
    {
        if (!m_bus) {
            const QString address = busAddress();
            if (address.isEmpty())
                return QDBusConnection(QString());
            m_bus =
                std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, folder()));
        }
        return *m_bus;
    }

    // The pid of a station program ("flarion", "portvane", "vantrel", "kestrand") while it
    // runs, 0 otherwise.
    qint64 pid(const QString& program) const
    {
        const qint64 pid = _read(QStringLiteral("/pids/") + program).trimmed().toLongLong();
        return pid > 0 && ::kill(pid_t(pid), 0) == 0 ? pid : 0;
    }
    static QStringList programs()
    {
        return {QStringLiteral("flarion"), QStringLiteral("portvane"), QStringLiteral("vantrel"),
                QStringLiteral("kestrand")};
    }
    // RestartSec= of the program's unit, whole seconds as the units give it.
    static int restartDelayMs(const QString& program)
    {
        QFile unit(TestPaths::source(QStringLiteral("dist/systemd/") + program +
                                     QStringLiteral(".service")));
        int seconds = 0;
        if (unit.open(QIODevice::ReadOnly)) {
            const QRegularExpression key(QStringLiteral("^RestartSec=(\\d+)s?\\s*$"),
                                         QRegularExpression::MultilineOption);
            auto matches = key.globalMatch(QString::fromUtf8(unit.readAll()));
            while (matches.hasNext())
                seconds = matches.next().captured(1).toInt();
        }
        return seconds * 1000;
    }

private:
    QString _read(const QString& name) const
    {
        QFile file(folder() + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    QElapsedTimer m_started;
    std::unique_ptr<QDBusConnection> m_bus;
    int m_httpsPort = 0;
};
