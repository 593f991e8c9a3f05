#include "firmwareupgrade.h"

#include "atomicfile.h"
#include "backend.h"
#include "dbusmanager.h"
#include "firmwareinfo.h"
#include "ledmanagerconnection.h"
#include "rootinstalled.h"
#include "stationpaths.h"
#include "sysmanagercalls.h"
#include "systemclock.h"

#include "comorvexupgradeinterface.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <unistd.h>

namespace {
const QString RebootReason =
    QStringLiteral("vantrel: Rebooting to complete new firmware installation");

FirmwareUpgrade::Timings& timings()
{
    static FirmwareUpgrade::Timings current;
    return current;
}

QString cacheDir()
{
    return QFileInfo(StationPaths::firmwareImage()).absolutePath();
}

QString statusFile()
{
    return StationPaths::resolve(QStringLiteral("/var/volatile/fw-upgrade-status"));
}

int indicationOf(FirmwareUpgrade::Status status)
{
    switch (status) {
    case FirmwareUpgrade::Downloading:
        return 5;
    case FirmwareUpgrade::DownloadFailed:
        return 9;
    case FirmwareUpgrade::Installing:
        return 6;
    case FirmwareUpgrade::Installed:
        return 7;
    case FirmwareUpgrade::InstallationFailed:
        return 8;
    case FirmwareUpgrade::Idle:
    case FirmwareUpgrade::Downloaded:
        break;
    }
    return 0;
}
} // namespace

void FirmwareUpgrade::setTimings(const Timings& value)
{
    timings() = value;
}

FirmwareUpgrade& FirmwareUpgrade::instance()
{
    return RootInstalled<FirmwareUpgrade>::installedOrMade([] { return new FirmwareUpgrade; });
}

void FirmwareUpgrade::setInstance(FirmwareUpgrade* upgrade)
{
    RootInstalled<FirmwareUpgrade>::install(upgrade);
}

FirmwareUpgrade::FirmwareUpgrade()
{
    m_startTimer.setSingleShot(true);
    m_resultTimer.setSingleShot(true);
    m_rebootTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &FirmwareUpgrade::_startDownload);
    connect(&m_download, &CurlTransfer::finished, this, &FirmwareUpgrade::_downloadExited);
    connect(&m_rebootTimer, &QTimer::timeout, this, &FirmwareUpgrade::_onIdleReboot);
    // The system manager never answered: the station keeps its firmware and takes requests.
    connect(&m_resultTimer, &QTimer::timeout, this, [this] {
        qCritical() << "void FirmwareUpgrade::_installationExited(int)"
                    << "No installation result from the system manager";
        _connectResult(false);
        _setStatus(InstallationFailed);
    });
}

FirmwareUpgrade::~FirmwareUpgrade()
{
    m_download.disconnect(this);
    m_startTimer.disconnect(this);
    m_resultTimer.disconnect(this);
    m_rebootTimer.disconnect(this);
    if (m_download.isRunning()) {
        qInfo() << "FirmwareUpgrade::~FirmwareUpgrade()"
                << "Stopping the firmware download" << CurlTransfer::printable(m_url);
        m_download.abandon();
        QFile::remove(StationPaths::firmwareImage());
    }
}

void FirmwareUpgrade::resetRequest()
{
    m_retrieveDate = QDateTime();
    m_retries = 3;
    m_retryInterval = 3600;
}

void FirmwareUpgrade::setRetrieveDate(const QDateTime& dateTime)
{
    m_retrieveDate = dateTime;
}

void FirmwareUpgrade::setRetries(int retries)
{
    m_retries = retries;
}

void FirmwareUpgrade::setRetryInterval(int seconds)
{
    m_retryInterval = seconds;
}

void FirmwareUpgrade::setBackend(Backend* backend)
{
    m_backend = backend;
}

void FirmwareUpgrade::setStationLink(StationLink link)
{
    m_station = std::move(link);
}

bool FirmwareUpgrade::_isLocalFile() const
{
    return QUrl(m_url).isLocalFile();
}

void FirmwareUpgrade::_setStatus(Status status)
{
    switch (status) {
    case Idle:
    case DownloadFailed:
    case Installed:
    case InstallationFailed:
        m_state = Idle;
        break;
    case Downloaded:
    case Installing:
        m_state = Installing;
        break;
    case Downloading:
        m_state = Downloading;
        break;
    }
    if (m_backend)
        m_backend->notifyFirmwareStatus(int(status));
    if (_isLocalFile())
        _indicateStatus(status);
}

void FirmwareUpgrade::_indicateStatus(Status status)
{
    const int indication = indicationOf(status);
    if (indication == 0)
        return;
    for (const int port : {1, 2})
        LedManagerConnection::instance().indicateOutlet(port, indication);
}

void FirmwareUpgrade::upgradeFirmware(const QString& location)
{
    static constexpr char Signature[] = "void FirmwareUpgrade::upgradeFirmware(const QString&)";
    qDebug() << Signature << CurlTransfer::printable(location);
    if (m_state != Idle) {
        qCritical() << Signature
                    << "Aborting new firmware upgrade request due to an ongoing upgrade";
        return;
    }
    const bool network = CurlTransfer::isNetworkLocation(location);
    m_url = network ? location : QUrl::fromLocalFile(location).toString(QUrl::FullyEncoded);
    if (m_startTimer.isActive())
        qCritical() << Signature << "Start timer was already active. Will be cancelled";
    if (m_retrieveDate.isValid()) {
        const qint64 waitMs = SystemClock::current().currentUtc().msecsTo(m_retrieveDate);
        if (waitMs < 1)
            qCritical() << Signature << m_retrieveDate << " is in the past! Starting download NOW!";
        else
            qDebug() << Signature << "Firmware download will start in: " << waitMs / 1000
                     << " seconds";
    }
    _armStart();
}

// A date beyond a timer's range is waited for a day at a time, against the date itself.
void FirmwareUpgrade::_armStart()
{
    qint64 waitMs = 0;
    if (m_retrieveDate.isValid())
        waitMs = std::max<qint64>(0, SystemClock::current().currentUtc().msecsTo(m_retrieveDate));
    m_startTimer.start(int(std::min<qint64>(waitMs, timings().longestStartWait.count())));
}

void FirmwareUpgrade::_startDownload()
{
    static constexpr char Signature[] = "void FirmwareUpgrade::_startDownload()";
    if (m_state != Idle) {
        qCritical() << Signature
                    << "Aborting new firmware upgrade request due to an ongoing upgrade";
        return;
    }
    if (m_retrieveDate.isValid() && SystemClock::current().currentUtc() < m_retrieveDate) {
        _armStart();
        return;
    }
    _setStatus(Downloading);
    qDebug() << Signature;
    clearSwCache();
    clearCoreDumps();
    const QStringList arguments = CurlTransfer::transferArguments(
        QStringLiteral("--output"), StationPaths::firmwareImage(), m_retries, m_retryInterval);
    QDir().mkpath(cacheDir());
    // A local file only for a local path; a network location may not redirect to one.
    m_download.start(arguments, m_url,
                     _isLocalFile() ? CurlTransfer::FileProtocol : CurlTransfer::NetworkProtocols);
    qDebug() << Signature << m_download.arguments() << CurlTransfer::printable(m_url);
}

void FirmwareUpgrade::_downloadExited(int exitCode, QProcess::ExitStatus exitStatus)
{
    static constexpr char Signature[] =
        "void FirmwareUpgrade::_downloadExited(int, QProcess::ExitStatus)";
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        qCritical() << Signature << "FirmwareDownloadFailed: exitCode=" << exitCode
                    << " exitStatus " << exitStatus;
        qCritical() << Signature << m_download.errorOutput();
        _setStatus(DownloadFailed);
        clearSwCache();
        return;
    }
    qDebug() << Signature << "FirmwareDownloaded";
    _setStatus(Downloaded);
    installFirmware(StationPaths::firmwareImage());
}

void FirmwareUpgrade::installFirmware(const QString& path)
{
    static constexpr char Signature[] = "void FirmwareUpgrade::installFirmware(const QString&)";
    if (!QFileInfo(path).isFile()) {
        qCritical() << Signature << "Requested firmware upgrade with file that does not exist";
        _setStatus(InstallationFailed);
        return;
    }
    // Nothing reaches the installer unchecked: a corrupt or truncated image is dropped here.
    if (!FirmwareInfo(path)._verifyEmbeddedMd5()) {
        qCritical() << Signature << "The image's embedded digest does not match, image removed";
        QFile::remove(path);
        _setStatus(InstallationFailed);
        return;
    }
    _setStatus(Installing);
    _connectResult(true);
    m_resultTimer.start(timings().resultWait);
    DBusManager::instance().upgrade().PerformUpgrade(false);
}

void FirmwareUpgrade::installDownloadedFirmware()
{
    installFirmware(StationPaths::firmwareImage());
}

void FirmwareUpgrade::_connectResult(bool connected)
{
    ComOrvexUpgradeInterface& upgrade = DBusManager::instance().upgrade();
    if (connected)
        connect(&upgrade, &ComOrvexUpgradeInterface::PerformUpgradeResult, this,
                &FirmwareUpgrade::_installationExited, Qt::UniqueConnection);
    else
        disconnect(&upgrade, &ComOrvexUpgradeInterface::PerformUpgradeResult, this,
                   &FirmwareUpgrade::_installationExited);
}

void FirmwareUpgrade::_installationExited(int resultCode)
{
    _connectResult(false);
    m_resultTimer.stop();
    qDebug() << "void FirmwareUpgrade::_installationExited(int)"
             << "resultCode=" << resultCode;
    if (resultCode != 0) {
        _setStatus(InstallationFailed);
        return;
    }
    _setStatus(Installed);
    Q_EMIT firmwareUpgradeCompleted();
    if (isRebootRequired())
        _onIdleReboot();
}

void FirmwareUpgrade::_onIdleReboot()
{
    static constexpr char Signature[] = "void FirmwareUpgrade::_onIdleReboot()";
    qDebug() << Signature << "Are we ready for reboot?";
    if (m_station.isChargeInProgress && m_station.isChargeInProgress()) {
        qDebug() << Signature << "Disabling all unused outlets until all sessions are closed!";
        if (m_station.prepareForReboot)
            m_station.prepareForReboot();
    } else {
        qDebug() << Signature << "Rebooting to complete new firmware installation!";
        resetSystem(RebootReason);
    }
    m_rebootTimer.start(timings().rebootCheck);
}

void FirmwareUpgrade::clearSwCache()
{
    static constexpr char Signature[] = "static void FirmwareUpgrade::clearSwCache()";
    const QDir dir(cacheDir());
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files)) {
        if (QFile::remove(entry.absoluteFilePath()))
            qDebug() << Signature << "Removed " << entry.absoluteFilePath();
        else
            qCritical() << Signature << "Failed to remove" << entry.absoluteFilePath();
    }
    AtomicFile::syncFolderOf(QFile::encodeName(dir.filePath(QStringLiteral("."))).toStdString());
}

void FirmwareUpgrade::removePartialImage()
{
    const QString path = StationPaths::firmwareImage();
    if (!QFileInfo(path).isFile() || FirmwareInfo(path)._verifyEmbeddedMd5())
        return;
    if (QFile::remove(path)) {
        qWarning() << "static void FirmwareUpgrade::removePartialImage()"
                   << "Removed the partial firmware image of an earlier run" << path;
        AtomicFile::syncFolderOf(QFile::encodeName(path).toStdString());
    } else {
        qCritical() << "static void FirmwareUpgrade::removePartialImage()"
                    << "Failed to remove the partial firmware image" << path;
    }
}

bool FirmwareUpgrade::upgradeStatusFileExists()
{
    return QFileInfo::exists(statusFile());
}

bool FirmwareUpgrade::isRebootRequired()
{
    static constexpr char Signature[] = "bool FirmwareUpgrade::isRebootRequired()";
    QFile file(statusFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << Signature << "No upgrade status file found" << statusFile();
        return false;
    }
    const bool required =
        QTextStream(&file).readLine().contains(QLatin1String("InstalledRebootRequired"));
    qDebug() << Signature << (required ? "Reboot is required" : "Reboot is not required");
    return required;
}
