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
#include <QTimer>

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.System");
const QString SystemInterface = QStringLiteral("com.orvex.System");
const QString TimeInterface = QStringLiteral("com.orvex.Time");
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
    // What an upgrade writes to its status file, and after how long.
    declareProperty(PresetInterface, QStringLiteral("UpgradeStatus"),
                    QStringLiteral("InstalledRebootRequired"));
    declareProperty(PresetInterface, QStringLiteral("UpgradeDelayMs"), 200);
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
    // A small stand-in archive, so that the caller finds a file to upload.
    QFile archive(SimPaths::resolve(outputFile));
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    archive.write("diagnostics " + startTime.toUtf8() + ' ' + stopTime.toUtf8() + '\n');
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

void SystemObject::SetFwEnvVariable(const QString&, const QString&)
{
    recordCall();
}

void SystemObject::SyncFileSystem()
{
    recordCall();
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
    const QString status = presetValue(PresetInterface, QStringLiteral("UpgradeStatus")).toString();
    const int delayMs = presetValue(PresetInterface, QStringLiteral("UpgradeDelayMs")).toInt();
    // Installing takes a while; the caller watches the status file meanwhile.
    QTimer::singleShot(delayMs, this, [status] {
        const QString path = SimPaths::resolve(QStringLiteral("/var/volatile/fw-upgrade-status"));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(status.toUtf8());
    });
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
