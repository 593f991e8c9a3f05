#include "kirnetcontroller.h"

#include "atomicfile.h"
#include "config.h"
#include "dbusinterfaces.h"
#include "dtobody.h"
#include "fileutils.h"
#include "genericreplies.h"
#include "httperror.h"
#include "inifilehandler.h"
#include "kirnetdtos.h"
#include "kntreefile.h"
#include "logger.h"
#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <exception>

namespace {

constexpr std::int32_t uploadLimit = 524288;

// The limiter endpoints answer every failure themselves, as plain text.
template <typename Work> void answerFailuresAsText(RequestContext& request, Work work)
{
    try {
        work();
    } catch (const HttpError& error) {
        // A peer that did not answer keeps its own status.
        request.answerText(error.status() == 503 ? 503 : 500, error.what());
    } catch (const std::exception& error) {
        request.answerText(500, error.what());
    }
}

} // namespace

KirnetController::KirnetController(std::shared_ptr<DBusInterfaces> interfaces,
                                   std::shared_ptr<const Config> config)
    : m_interfaces(std::move(interfaces))
    , m_config(std::move(config))
{
    using api::bind;
    addEndpoint("GetApiKirnetErasefile", "GET", "/api/kirnet/erasefile",
                bind(this, &KirnetController::eraseFile));
    addEndpoint("GetApiKirnetDownload", "GET", "/api/kirnet/download",
                bind(this, &KirnetController::download));
    addEndpoint("PostApiKirnetUpload", "POST", "/api/kirnet/upload",
                bind(this, &KirnetController::upload));
    addEndpoint("GetApiKirnetStatus", "GET", "/api/kirnet/status",
                bind(this, &KirnetController::status));
    addEndpoint("PostApiKirnetMilResetfailstate", "POST", "/api/kirnet/mil/resetfailstate",
                bind(this, &KirnetController::milResetFailState));
    api::addOemAuthLevel(addEndpoint("PostApiKirnetMilResetpermanentlock", "POST",
                                     "/api/kirnet/mil/resetpermanentlock",
                                     bind(this, &KirnetController::milResetPermanentLock)));
    addEndpoint("GetApiKirnetMilStatus", "GET", "/api/kirnet/mil/status",
                bind(this, &KirnetController::milStatus));
    addEndpoint("GetApiKirnetMilResettimer", "GET", "/api/kirnet/mil/resettimer",
                bind(this, &KirnetController::milResetTimer));
    addEndpoint("GetApiKirnetMilBreaches", "GET", "/api/kirnet/mil/breaches",
                bind(this, &KirnetController::milBreaches));
    addEndpoint("GetApiKirnetMilLocks", "GET", "/api/kirnet/mil/locks",
                bind(this, &KirnetController::milLocks));
}

std::string KirnetController::_treeFile() const
{
    return m_config->kirnetIni.value_or("");
}

void KirnetController::eraseFile(RequestContext& request)
{
    const std::string path = _treeFile();
    removeFile(path);
    // A missing file is erased already; one that is still there was not removed.
    if (fileExists(path))
        throw HttpError(500, "Failed to erase file");
    auto reply = StatusDTOResponse::createShared();
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

void KirnetController::download(RequestContext& request)
{
    QFile file(QString::fromStdString(_treeFile()));
    if (!file.open(QIODevice::ReadOnly)) {
        request.answerText(404, "File not found.");
        return;
    }
    request.answerText(200, file.readAll().toStdString());
}

void KirnetController::upload(RequestContext& request)
{
    checkUploadSize(request, uploadLimit);
    const std::string temporary = saveMultipartToTempFile(request, "upload", uploadLimit);
    const std::string path = _treeFile();
    // A tree file Vantrel cannot build a tree from leaves the site without load balancing.
    api::checkUploadedSettings(temporary, path, "PostApiKirnetUpload");
    {
        QSettings tree(QString::fromStdString(temporary), QSettings::IniFormat);
        if (const auto error = KnTreeFile::uploadError(tree))
            api::refuseUpload(temporary, path, "PostApiKirnetUpload", error->toStdString());
    }
    try {
        // One atomic replace: a failed copy leaves the old tree in place.
        copyFile(temporary, path, AtomicFile::SharedSettingsMode);
    } catch (const std::exception& error) {
        const auto size = std::size_t(QFileInfo(QString::fromStdString(temporary)).size());
        removeFile(temporary);
        logf(LogError, "PostApiKirnetUpload", "Failed to overwrite existing file: %s",
             error.what());
        checkRoomFor(path, size);
        request.answerText(500, "Failed to overwrite existing file");
        return;
    }
    removeFile(temporary);
    // The tree is stored: a machine without the group (a development run) still has it.
    if (!changeGroupOwnership(path, AtomicFile::SettingsGroup) ||
        !changeFilePermissions(path, AtomicFile::SharedSettingsMode))
        logf(LogWarning, "PostApiKirnetUpload", "%s stored without the group configfiles",
             path.c_str());
    auto reply = StatusDTOResponse::createShared();
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

void KirnetController::status(RequestContext& request)
{
    const std::string text = m_interfaces->getDiagnosticsManagerIf()->knStatus();
    dto::answer(request, 200, dto::knStatus(QByteArray::fromStdString(text)));
}

void KirnetController::milResetFailState(RequestContext& request)
{
    answerFailuresAsText(request, [&] {
        if (!m_interfaces->getKirnetIf()->isController()) {
            request.answerText(405, "Not running KIRNET");
        } else if (!m_interfaces->getKirnetIf()->usesMil()) {
            request.answerText(405, "Not running KIRNET with MIL");
        } else if (m_interfaces->getKirnetIf()->milIsPermanentLocked()) {
            request.answerText(429, "Permanently locked. Lockout must be resolved by ORVEX.");
        } else {
            m_interfaces->getKirnetIf()->g100ResetFailure();
            request.answerText(200, "Reset OK");
        }
    });
}

void KirnetController::milResetPermanentLock(RequestContext& request)
{
    answerFailuresAsText(request, [&] {
        if (m_interfaces->getKirnetIf()->g100ResetPermanentLock())
            request.answerText(200, "Reset OK");
        else
            request.answerText(500, "failed to reset permanent lock");
    });
}

void KirnetController::milStatus(RequestContext& request)
{
    answerFailuresAsText(request, [&] {
        auto reply = milstatusDto::createShared();
        reply->usesMil = m_interfaces->getKirnetIf()->usesMil();
        reply->isLocked = m_interfaces->getKirnetIf()->milIsLocked();
        reply->isPermaLocked = m_interfaces->getKirnetIf()->milIsPermanentLocked();
        reply->canReset = m_interfaces->getKirnetIf()->milCanReset();
        dto::answer(request, 200, reply);
    });
}

void KirnetController::milResetTimer(RequestContext& request)
{
    auto reply = timeleftDto::createShared();
    reply->timeleft = m_interfaces->getKirnetIf()->g100TimeUntilReset();
    dto::answer(request, 200, reply);
}

void KirnetController::milBreaches(RequestContext& request)
{
    dto::answer(request, 200, dto::breaches(m_interfaces->getKirnetIf()->g100Breaches()));
}

void KirnetController::milLocks(RequestContext& request)
{
    dto::answer(request, 200, dto::locks(m_interfaces->getKirnetIf()->g100Locks()));
}
