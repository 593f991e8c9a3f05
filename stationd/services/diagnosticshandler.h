#pragma once

#include "curltransfer.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>

class Backend;

// The central system's request for diagnostics: the system manager assembles an archive in the
// firmware cache, curl uploads it to the requested location, every step is reported as a
// diagnostics status, and the archive is deleted afterwards. One request at a time.
class DiagnosticsHandler : public QObject {
    Q_OBJECT
public:
    // The backend's diagnostics statuses; Assembling is sent as Idle.
    enum Status { Idle = 0, Uploading = 1, Uploaded = 2, UploadFailed = 3, Assembling = 4 };
    Q_ENUM(Status)

    // How long the system manager may take to assemble; tests shorten it.
    static constexpr std::chrono::milliseconds DefaultAssemblyWait{120000};
    static void setAssemblyWait(std::chrono::milliseconds wait);

    // How the handler reaches the station, which lives above it.
    struct StationLink {
        std::function<QString()> identity;
        std::function<Backend*()> backend;
    };

    // The one the start-up installed (see RootInstalled).
    static DiagnosticsHandler& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(DiagnosticsHandler* handler);
    // At start: no upload outlives its run, so an archive in the folder is a killed run's.
    static void removeLeftoverArchives();

    DiagnosticsHandler();
    // An upload cut short ends quietly and its archive goes; a restarted station reports Idle.
    ~DiagnosticsHandler() override;

    void setStationLink(StationLink link);
    void resetRequest();
    void setRetries(int retries);
    void setRetryInterval(int seconds);
    void setStartTime(const QDateTime& time);
    void setStopTime(const QDateTime& time);
    void handleDiagRequest(const QString& location);
    QString fileName() const { return m_fileName; }
    Status state() const { return m_state; }

private Q_SLOTS:
    void _uploadExited(int exitCode, QProcess::ExitStatus exitStatus);

private:
    QString _createFileName() const;
    QString _archivePath() const;
    void _assembled(bool answered, bool assembled);
    void _startUpload();
    void _report(Status status);

    QString m_fileName;
    QString m_uploadUrl;
    CurlTransfer m_upload;
    QDateTime m_startTime;
    QDateTime m_stopTime;
    Status m_state = Idle;
    int m_retries = 3;
    int m_retryInterval = 3600;
    StationLink m_station;
};
