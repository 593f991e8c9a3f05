/*
 * Takes one diagnostics request through a chain of asynchronous steps: handleDiagRequest names the
 * archive and asks for it over D-Bus, _assembled judges the answer, _startUpload hands the file to
 * curl, and _uploadExited reports the result and deletes the archive. m_state links the steps, and
 * a request that arrives before it is Idle again is dropped. The time range has to be set before
 * handleDiagRequest, which puts it into the name and the call; the retry values are read when the
 * upload starts.
 */
#include "diagnosticshandler.h"

#include "atomicfile.h"
#include "backend.h"
#include "dbusmanager.h"
#include "logging.h"
#include "rootinstalled.h"
#include "stationpaths.h"
#include "systemclock.h"

#include "comorvexdiagnosticsinterface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {
// The archive's folder as the system manager sees it; the station reads it through VT_ROOT.
const QString ArchiveFolder = QStringLiteral("/mnt/data/sw/");
const QString TimeFormat = QStringLiteral("yyyy-MM-dd-HH-mm");

// Returns a reference, so setAssemblyWait writes the very value that the next request reads.
std::chrono::milliseconds& assemblyWait()
{
    static std::chrono::milliseconds wait = DiagnosticsHandler::DefaultAssemblyWait;
    return wait;
}
} // namespace

void DiagnosticsHandler::setAssemblyWait(std::chrono::milliseconds wait)
{
    // Zero or a negative time brings the default back.
    assemblyWait() = wait.count() > 0 ? wait : DefaultAssemblyWait;
}

DiagnosticsHandler& DiagnosticsHandler::instance()
{
    return RootInstalled<DiagnosticsHandler>::installedOrMade(
        [] { return new DiagnosticsHandler; });
}

void DiagnosticsHandler::setInstance(DiagnosticsHandler* handler)
{
    RootInstalled<DiagnosticsHandler>::install(handler);
}

void DiagnosticsHandler::removeLeftoverArchives()
{
    const QDir folder(StationPaths::resolve(ArchiveFolder));
    const QStringList names =
        folder.entryList({QStringLiteral("diagnostics-for-*.tgz")}, QDir::Files | QDir::Hidden);
    if (names.isEmpty())
        return;
    QStringList removed;
    // A file that cannot be removed is logged, and the others are still tried.
    for (const QString& name : names) {
        if (QFile::remove(folder.filePath(name)))
            removed << name;
        else
            qCCritical(lcDiagnosticsHandler) << "removeLeftoverArchives"
                                             << "Failed to remove" << folder.filePath(name);
    }
    if (removed.isEmpty())
        return;
    qCWarning(lcDiagnosticsHandler) << "removeLeftoverArchives"
                                    << "Removed the diagnostics archives of an earlier run:"
                                    << removed.join(QStringLiteral(", "));
    // Only the folder part of this path counts, so the first name serves even though its file may
    // just have been deleted.
    AtomicFile::syncFolderOf(QFile::encodeName(folder.filePath(names.constFirst())).toStdString());
}

DiagnosticsHandler::DiagnosticsHandler()
{
    connect(&m_upload, &CurlTransfer::finished, this, &DiagnosticsHandler::_uploadExited);
}

DiagnosticsHandler::~DiagnosticsHandler()
{
    // From here on no upload result reaches _uploadExited, so the archive of a running upload is
    // removed below instead.
    m_upload.disconnect(this);
    // An assembly still awaited is answered to nobody.
    for (QDBusPendingCallWatcher* watcher :
         findChildren<QDBusPendingCallWatcher*>(Qt::FindDirectChildrenOnly))
        watcher->disconnect(this);
    if (m_upload.isRunning()) {
        qCInfo(lcDiagnosticsHandler)
            << "~DiagnosticsHandler"
            << "Stopping the diagnostics upload" << CurlTransfer::printable(m_uploadUrl);
        // curl is stopped first, then the file it was reading is deleted.
        m_upload.abandon();
        QFile::remove(_archivePath());
    }
}

// Either function may be empty: without a backend the reports go nowhere, without an identity that
// part of the file name stays empty.
void DiagnosticsHandler::setStationLink(StationLink link)
{
    m_station = std::move(link);
}

// The 3 retries and 3600 seconds of a new handler do not come back here; unless the setters
// follow, the upload runs with no retries.
void DiagnosticsHandler::resetRequest()
{
    m_startTime = QDateTime();
    m_retries = 0;
    m_retryInterval = 0;
}

void DiagnosticsHandler::setRetries(int retries)
{
    m_retries = retries;
}

void DiagnosticsHandler::setRetryInterval(int seconds)
{
    m_retryInterval = seconds;
}

void DiagnosticsHandler::setStartTime(const QDateTime& time)
{
    m_startTime = time;
}

void DiagnosticsHandler::setStopTime(const QDateTime& time)
{
    m_stopTime = time;
}

// The state becomes the status while the backend is told, then returns to Idle; Uploading
// stays.
void DiagnosticsHandler::_report(Status status)
{
    m_state = status;
    // Asked for on each report and not kept, so a report goes to the backend that is current at
    // that moment.
    Backend* backend = m_station.backend ? m_station.backend() : nullptr;
    if (backend)
        backend->notifyDiagnosticsStatus(int(status));
    // Uploading has to stay, because it is what makes handleDiagRequest refuse another request
    // until curl has ended.
    if (status != Uploading)
        m_state = Idle;
}

QString DiagnosticsHandler::_archivePath() const
{
    return StationPaths::resolve(ArchiveFolder + m_fileName);
}

// The identity is kept to a safe alphabet, so that the name stays in the cache folder.
QString DiagnosticsHandler::_createFileName() const
{
    // Anything else becomes an underscore, a slash included: "CP/01 A" turns into "CP_01_A".
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString identity = m_station.identity ? m_station.identity() : QString();
    identity.replace(unsafe, QStringLiteral("_"));
    QString name = QStringLiteral("diagnostics-for-") + identity;
    // With neither limit set, the name carries the present UTC time. Otherwise it names just the
    // limits that are set, so a start alone gives "-since-" and no "-until-".
    if (!m_startTime.isValid() && !m_stopTime.isValid()) {
        name += QStringLiteral("-since-boot-") +
                SystemClock::current().currentUtc().toString(TimeFormat);
    } else {
        if (m_startTime.isValid())
            name += QStringLiteral("-since-") + m_startTime.toString(TimeFormat);
        if (m_stopTime.isValid())
            name += QStringLiteral("-until-") + m_stopTime.toString(TimeFormat);
    }
    return name + QStringLiteral(".tgz");
}

void DiagnosticsHandler::handleDiagRequest(const QString& location)
{
    qCDebug(lcDiagnosticsHandler) << "handleDiagRequest" << CurlTransfer::printable(location);
    // The refused request gets no status report; those sent belong to the running one.
    if (m_state != Idle) {
        qCWarning(lcDiagnosticsHandler)
            << "handleDiagRequest"
            << "Aborting new diagnostic request due to an ongoing diagnostics";
        return;
    }
    // Set only after the check above: _archivePath() is built from it, so a change during a
    // running request would make that one upload and delete the wrong file.
    m_fileName = _createFileName();
    // Checked before the assembly, so an unusable location costs no archive.
    const bool network = CurlTransfer::isNetworkLocation(location);
    if (!network) {
        qCCritical(lcDiagnosticsHandler) << "handleDiagRequest"
                                         << "Not a network location, nothing is assembled";
        _report(UploadFailed);
        return;
    }
    // Set directly, since _report() would put the state back to Idle at once and let a second
    // request in.
    m_state = Assembling;
    // A location ending in "/logs" and one ending in "/logs/" both lead to "/logs/" followed by
    // the file name.
    m_uploadUrl = location +
                  (location.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                  QString::fromLatin1(QUrl::toPercentEncoding(m_fileName));

    ComOrvexDiagnosticsInterface& diagnostics = DBusManager::instance().diagnostics();
    QDBusMessage call = QDBusMessage::createMethodCall(diagnostics.service(), diagnostics.path(),
                                                       diagnostics.interface(),
                                                       QStringLiteral("AssembleDiagnostics"));
    // A time that is not set is invalid and goes out as an empty string.
    call << ArchiveFolder + m_fileName << m_startTime.toString(Qt::TextDate)
         << m_stopTime.toString(Qt::TextDate);
    // Watched, so the event loop runs on while the system manager assembles.
    auto* watcher = new QDBusPendingCallWatcher(
        diagnostics.connection().asyncCall(call, int(assemblyWait().count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // This runs inside the watcher's own signal, so it may only be deleted later; the reply is
        // still read from it below.
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        // A time-out ends here as well, and so does an answer that is not a single boolean.
        if (reply.isError()) {
            qCCritical(lcDiagnosticsHandler) << "operator()"
                                             << "Dbus Error" << reply.error().message();
            _assembled(false, false);
        } else {
            _assembled(true, reply.value());
        }
    });
}

// Goes on to the upload only when the answer is true and the file can be seen from here. Every
// other end reports UploadFailed, which also returns the state to Idle for the next request.
void DiagnosticsHandler::_assembled(bool answered, bool assembled)
{
    if (!answered) {
        _report(UploadFailed);
    } else if (!assembled) {
        qCCritical(lcDiagnosticsHandler) << "operator()"
                                         << "Assembling failed";
        _report(UploadFailed);
    } else if (!QFile::exists(_archivePath())) {
        qCCritical(lcDiagnosticsHandler) << "operator()"
                                         << "Diagnostics file does not exist";
        _report(UploadFailed);
    } else {
        _startUpload();
    }
}

void DiagnosticsHandler::_startUpload()
{
    if (m_state != Assembling) {
        qCCritical(lcDiagnosticsHandler)
            << "_startUpload"
            << "Aborting new diagnostics upload, due to state not being assembling.";
        return;
    }
    // Has to come before curl is started: a failed start also ends in _uploadExited, and Uploading
    // reported after that would leave the state there with no upload to end it.
    _report(Uploading);
    qCDebug(lcDiagnosticsHandler) << "_startUpload";
    const QStringList arguments = CurlTransfer::transferArguments(
        QStringLiteral("--upload-file"), _archivePath(), m_retries, m_retryInterval);
    m_upload.start(arguments, m_uploadUrl, CurlTransfer::NetworkProtocols);
    qCDebug(lcDiagnosticsAssembler)
        << "_startUpload"
        << "Running:" << CurlTransfer::Program << "with args"
        << m_upload.arguments().join(QLatin1Char(' ')) << CurlTransfer::printable(m_uploadUrl);
}

void DiagnosticsHandler::_uploadExited(int exitCode, QProcess::ExitStatus exitStatus)
{
    Status result = Uploaded;
    // With --fail, curl exits with an error code when an HTTP server refuses the file. A curl that
    // could not be started arrives as -1 with CrashExit.
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        qCCritical(lcDiagnosticsAssembler)
            << "_uploadExited"
            << "curl failed with exit code:" << exitCode << "status:" << exitStatus;
        qCCritical(lcDiagnosticsAssembler) << "_uploadExited"
                                           << "curl stderr:" << m_upload.errorOutput();
        result = UploadFailed;
    } else {
        qCDebug(lcDiagnosticsAssembler) << "_uploadExited"
                                        << "curl command succeeded!";
    }
    // While the backend is told, the state is not yet Idle, so a request made from within that
    // call is refused and m_fileName still names this archive when it is deleted below. The
    // archive goes after a failed upload too.
    _report(result);
    QFile::remove(_archivePath());
}
