#include "systemobject.h"

#include "comorvexdiagnosticsadaptor.h"
#include "comorvexfactoryadaptor.h"
#include "comorvexrestrictedadaptor.h"
#include "comorvexsystemadaptor.h"
#include "comorvextimeadaptor.h"
#include "comorvexupgradeadaptor.h"
#include "orgfreedesktopdbusobjectmanageradaptor.h"
#include "simpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {
const QString SystemInterface = QStringLiteral("com.orvex.System");
// FailCalls true: SetFwEnvVariable and SyncFileSystem answer a bus error.
const QString PresetInterface = QStringLiteral("org.vantrel.sim.System");
const QString TimeInterface = QStringLiteral("com.orvex.Time");
// Presets for tests: the result PerformUpgrade sends by itself (empty: none) and its delay.
const QString UpgradePresets = QStringLiteral("org.vantrel.sim.Upgrade");
// Presets for tests: how AssembleDiagnostics answers ("true", "nofile" or "false").
const QString DiagnosticsPresets = QStringLiteral("org.vantrel.sim.Diagnostics");
} // namespace

SystemObject::SystemObject(QObject* parent)
    : SimObject(parent)
{
    new DiagnosticsAdaptor(this);
    new SystemAdaptor(this);
    new TimeAdaptor(this);
    new UpgradeAdaptor(this);
    new FactoryAdaptor(this);
    new RestrictedAdaptor(this);
    new ObjectManagerAdaptor(this);
    declareProperty(SystemInterface, QStringLiteral("ProductionTestMode"), false);
    // A development run should reach its central system without waiting for a time server.
    declareProperty(TimeInterface, QStringLiteral("isTimeSynchronized"), true);
    declareProperty(DiagnosticsPresets, QStringLiteral("Answer"), QStringLiteral("true"));
    // Above 0, the package's size in bytes.
    declareProperty(DiagnosticsPresets, QStringLiteral("SizeBytes"), qint64(0));
    declareProperty(UpgradePresets, QStringLiteral("Result"), QString());
    declareProperty(UpgradePresets, QStringLiteral("DelayMs"), 0);
    // What an upgrade writes to its status file, and after how long.
    declareProperty(UpgradePresets, QStringLiteral("Status"),
                    QStringLiteral("InstalledRebootRequired"));
    declareProperty(UpgradePresets, QStringLiteral("StatusDelayMs"), 200);
    // How long the file stays empty between being opened and its line being written.
    declareProperty(UpgradePresets, QStringLiteral("StatusWriteMs"), 0);
    // True: an upgrade writes no status file until the preset is set false again.
    declareProperty(UpgradePresets, QStringLiteral("HoldStatus"), false);
    declareProperty(PresetInterface, QStringLiteral("FailCalls"), false);
}

bool SystemObject::_failCall()
{
    if (!presetValue(PresetInterface, QStringLiteral("FailCalls")).toBool())
        return false;
    sendErrorReply(QDBusError::Failed, QStringLiteral("simulated failure"));
    return true;
}

bool SystemObject::ProductionTestMode() const
{
    return readProperty(SystemInterface, QStringLiteral("ProductionTestMode")).toBool();
}

bool SystemObject::isTimeSynchronized() const
{
    return readProperty(TimeInterface, QStringLiteral("isTimeSynchronized")).toBool();
}

bool SystemObject::AssembleDiagnostics(const QString& outputFile, const QString& startTime,
                                       const QString& stopTime)
{
    recordCall();
    const QString answer = presetValue(DiagnosticsPresets, QStringLiteral("Answer")).toString();
    if (answer == u"false")
        return false;
    if (answer == u"nofile")
        return true;
    // A small stand-in archive, so that the caller finds a file to upload.
    QFile archive(SimPaths::resolve(outputFile));
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    archive.write("diagnostics " + startTime.toUtf8() + ' ' + stopTime.toUtf8() + '\n');
    // A package of a set size, numbered so that packages made one after another differ.
    static std::atomic<int> packages{0};
    const qint64 size = presetValue(DiagnosticsPresets, QStringLiteral("SizeBytes")).toLongLong();
    if (size > 0) {
        QByteArray piece = "package " + QByteArray::number(++packages) + '\n';
        piece = piece.repeated(int(64 * 1024 / piece.size()) + 1);
        while (archive.size() < size)
            archive.write(piece.left(int(std::min<qint64>(piece.size(), size - archive.size()))));
    }
    return true;
}

void SystemObject::ManageCoreDumps(const QString&)
{
    recordCall();
}

bool SystemObject::ClearSecurityWarning()
{
    recordCall();
    const QString warning = SimPaths::resolve(QStringLiteral("/mnt/data/secure/security_warning"));
    QFile::remove(warning);
    return !QFileInfo::exists(warning);
}

void SystemObject::RemoveTemporaryFile(const QString& fileName)
{
    recordCall();
    // Only a bare name inside /tmp, never a path elsewhere.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) ||
        fileName == QLatin1String("..") || fileName == QLatin1String("."))
        return;
    QFile::remove(SimPaths::resolve(QStringLiteral("/tmp/") + fileName));
}

void SystemObject::SetFwEnvVariable(const QString& key, const QString& value)
{
    recordCall();
    if (_failCall())
        return;
    // The platform publishes its boot environment as key=value lines.
    const QString path = SimPaths::resolve(QStringLiteral("/var/tmp/platform.conf"));
    QFile file(path);
    QStringList lines;
    if (file.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    file.close();
    const QString prefix = key + QLatin1Char('=');
    lines.removeIf([&](const QString& line) { return line.startsWith(prefix); });
    lines.append(prefix + value);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        out.commit();
    }
}

void SystemObject::SyncFileSystem()
{
    recordCall();
    _failCall();
}

int SystemObject::HtpdateOneShot()
{
    recordCall();
    return 0;
}

int SystemObject::NtpdateOneShot()
{
    recordCall();
    return 0;
}

bool SystemObject::SetTime(const QString&)
{
    recordCall();
    return true;
}

void SystemObject::SyncHwClock()
{
    recordCall();
}

int SystemObject::TimeLookup()
{
    recordCall();
    return 0;
}

void SystemObject::PerformUpgrade(bool)
{
    recordCall();
    {
        QMutexLocker locker(&m_heldMutex);
        if (presetValue(UpgradePresets, QStringLiteral("HoldStatus")).toBool())
            ++m_heldUpgrades;
        else
            _writeUpgradeStatusLater();
    }
    // With a preset result the installation "ends" by itself after the preset delay; without
    // one a test sends the result with EmitSignal when it chooses.
    const QVariant result = presetValue(UpgradePresets, QStringLiteral("Result"));
    if (result.toString().isEmpty())
        return;
    const int delayMs = presetValue(UpgradePresets, QStringLiteral("DelayMs")).toInt();
    QTimer::singleShot(delayMs, this,
                       [this, code = result.toInt()] { Q_EMIT PerformUpgradeResult(code); });
}

void SystemObject::_writeUpgradeStatusLater()
{
    const QString status = presetValue(UpgradePresets, QStringLiteral("Status")).toString();
    const int statusDelayMs = presetValue(UpgradePresets, QStringLiteral("StatusDelayMs")).toInt();
    const int writeMs = presetValue(UpgradePresets, QStringLiteral("StatusWriteMs")).toInt();
    // Installing takes a while; the caller watches the status file meanwhile.
    QTimer::singleShot(statusDelayMs, this, [this, status, writeMs] {
        const QString path = SimPaths::resolve(QStringLiteral("/var/volatile/fw-upgrade-status"));
        QDir().mkpath(QFileInfo(path).path());
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        if (writeMs <= 0) {
            file->write(status.toUtf8());
            return;
        }
        file->flush();
        QTimer::singleShot(writeMs, this, [file, status] { file->write(status.toUtf8()); });
    });
}

void SystemObject::presetChanged(const QString& interface, const QString& name)
{
    if (interface != UpgradePresets || name != QLatin1String("HoldStatus") ||
        presetValue(UpgradePresets, QStringLiteral("HoldStatus")).toBool())
        return;
    QMutexLocker locker(&m_heldMutex);
    if (m_heldUpgrades == 0)
        return;
    m_heldUpgrades = 0;
    // One status file answers every held upgrade; its timer runs on the object's own thread.
    QMetaObject::invokeMethod(
        this, [this] { _writeUpgradeStatusLater(); }, Qt::QueuedConnection);
}

int SystemObject::FactoryReset()
{
    recordCall();
    return 0;
}

int SystemObject::FactorySnapshot()
{
    recordCall();
    return 0;
}

int SystemObject::RunPpa()
{
    recordCall();
    return 0;
}
