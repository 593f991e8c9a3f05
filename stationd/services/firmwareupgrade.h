#pragma once

#include "curltransfer.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class Backend;

// A firmware upgrade of the station controller board from request to reboot: it waits for the
// retrieve date, downloads the image with curl into the firmware cache, checks the package's
// embedded digest, asks the system manager to install it, reports every step to the central
// system, shows the steps of a local image on the outlet LEDs, and reboots once no outlet is
// in use when the installation asks for it.
class FirmwareUpgrade : public QObject {
    Q_OBJECT
public:
    // The backend's firmware statuses.
    enum Status {
        Idle = 0,
        Downloading = 1,
        Downloaded = 2,
        DownloadFailed = 3,
        Installing = 4,
        Installed = 5,
        InstallationFailed = 6,
    };
    Q_ENUM(Status)

    // The long waits, in one place so that tests can shorten them.
    struct Timings {
        std::chrono::milliseconds resultWait{std::chrono::minutes(30)};
        std::chrono::milliseconds rebootCheck{std::chrono::seconds(60)};
        // The longest single wait for a retrieve date; longer ones re-arm.
        std::chrono::milliseconds longestStartWait{std::chrono::hours(24)};
    };
    static void setTimings(const Timings& timings);

    // How the upgrade reaches the station, which lives above it.
    struct StationLink {
        std::function<bool()> isChargeInProgress;
        std::function<void()> prepareForReboot;
    };

    // The one the start-up installed (see RootInstalled).
    static FirmwareUpgrade& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(FirmwareUpgrade* upgrade);

    FirmwareUpgrade();
    // A download cut short ends quietly and leaves no part of its image behind; a restarted
    // station reports Idle.
    ~FirmwareUpgrade() override;

    void upgradeFirmware(const QString& location);
    void resetRequest();
    void setRetrieveDate(const QDateTime& dateTime);
    void setRetries(int retries);
    void setRetryInterval(int seconds);
    // Not owned.
    void setBackend(Backend* backend);
    void setStationLink(StationLink link);
    Status state() const { return m_state; }
    QDateTime retrieveDate() const { return m_retrieveDate; }
    int retries() const { return m_retries; }
    int retryInterval() const { return m_retryInterval; }
    // Whether a request waits for its retrieve date.
    bool isStartPending() const { return m_startTimer.isActive(); }

    void installFirmware(const QString& path);
    void installDownloadedFirmware();

    static void clearSwCache();
    // At start: an image that fails its digest check is what a killed download left. A whole
    // one stays, since the system manager may be installing it.
    static void removePartialImage();
    static bool upgradeStatusFileExists();
    static bool isRebootRequired();

Q_SIGNALS:
    void firmwareUpgradeCompleted();

private Q_SLOTS:
    void _startDownload();
    void _downloadExited(int exitCode, QProcess::ExitStatus exitStatus);
    void _installationExited(int resultCode);
    void _onIdleReboot();

private:
    void _setStatus(Status status);
    void _indicateStatus(Status status);
    void _armStart();
    void _connectResult(bool connected);
    bool _isLocalFile() const;

    QString m_url;
    CurlTransfer m_download;
    QDateTime m_retrieveDate;
    QTimer m_startTimer;
    QTimer m_resultTimer;
    QTimer m_rebootTimer;
    Status m_state = Idle;
    int m_retries = 3;
    int m_retryInterval = 3600;
    QPointer<Backend> m_backend;
    StationLink m_station;
};
