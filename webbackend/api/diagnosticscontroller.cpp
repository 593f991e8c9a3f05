#include "diagnosticscontroller.h"

#include "config.h"
#include "configdtos.h"
#include "dbusinterfaces.h"
#include "fileutils.h"
#include "genericreplies.h"
#include "inifilehandler.h"
#include "logger.h"
#include "settingsfile.h"
#include "webpaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The result codes of the outlet daemon's self-test; 0 passed.
QString selfTestReason(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("DCInjectionFail");
    case 2:
        return QStringLiteral("ACInjectionFail");
    case 3:
        return QStringLiteral("CommunicationError");
    case 5:
        return QStringLiteral("InvalidPort");
    default:
        return QStringLiteral("OtherError");
    }
}

} // namespace

DiagnosticsController::DiagnosticsController(std::shared_ptr<const Config> config,
                                             std::shared_ptr<DBusInterfaces> interfaces,
                                             std::string packagePath)
    : m_config(std::move(config))
    , m_interfaces(std::move(interfaces))
    , m_packagePath(std::move(packagePath))
{
    addEndpoint("GetApiDiagnosticsRetrieve", "GET", "/api/diagnostics/retrieve",
                api::bind(this, &DiagnosticsController::retrieve));
    addEndpoint("GetApiDiagnosticsGetpersistentlogging", "GET",
                "/api/diagnostics/getpersistentlogging",
                api::bind(this, &DiagnosticsController::getPersistentLogging));
    addEndpoint("PostApiDiagnosticsSetpersistentlogging", "POST",
                "/api/diagnostics/setpersistentlogging",
                api::bind(this, &DiagnosticsController::setPersistentLogging));
    addEndpoint("PostApiDiagnosticsOcu_Rcd_Execute_Selftest", "POST",
                "/api/diagnostics/ocu_rcd_execute_selftest",
                api::bind(this, &DiagnosticsController::rcdSelfTest));
}

void DiagnosticsController::retrieve(RequestContext& request)
{
    const std::string local = WebPaths::resolve(m_packagePath);
    logf(LogDebug, "diagnostics/retrieve", "attempting to assemble diagnostics package");
    std::unique_lock lock(m_packageLock);
    // Never an old package: a failed assembly leaves no file to send.
    removeFile(local);
    // A failed assembly still answers with what the file holds; the browser gets what there is.
    if (!m_interfaces->getSysManagerIf()->assembleDiagnostics(m_packagePath))
        logf(LogError, "diagnostics/retrieve", "The system manager could not assemble the package");
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        logf(LogError, "diagnostics/retrieve", "No diagnostics package at %s", local.c_str());
        request.answerText(200, "");
        return;
    }
    // The open file stays whole for this answer even when the next request removes its path.
    lock.unlock();
    logf(LogDebug, "diagnostics/retrieve", "done, sending diagnostics package contents");
    auto file = std::shared_ptr<int>(new int(fd), [](int* held) {
        ::close(*held);
        delete held;
    });
    // The empty type: a text answer, no Content-Type.
    request.answerStream(200, std::string(), static_cast<std::size_t>(status.st_size),
                         [file](char* buffer, std::size_t length) -> long {
                             ssize_t got;
                             do {
                                 got = ::read(*file, buffer, length);
                             } while (got < 0 && errno == EINTR);
                             return static_cast<long>(got);
                         });
}

void DiagnosticsController::getPersistentLogging(RequestContext& request)
{
    const IniMap map = IniFileHandler::readIniFile(m_config->vantrelIni.value_or(""));
    QString stored;
    if (const IniMap::Section* general = map.section(QStringLiteral("General"))) {
        for (const auto& [key, value] : general->entries) {
            if (key == QLatin1String("persistentlogging"))
                stored = decodeIniValue(value);
        }
    }
    // The station controller takes "true" in any case and "1"; everything else is off.
    const bool on = stored == QLatin1String("1") ||
                    stored.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    auto reply = PersistentLoggingDto::createShared();
    reply->persistentlogging = on ? QStringLiteral("1") : QStringLiteral("0");
    dto::answer(request, 200, reply);
}

void DiagnosticsController::setPersistentLogging(RequestContext& request)
{
    const auto body = api::readJsonBody<PersistentLoggingDto>(request);
    const dto::String& value = body->persistentlogging;
    if (!value || (*value != QLatin1String("1") && *value != QLatin1String("0"))) {
        dto::answer(request, 400,
                    dto::String(QStringLiteral("Invalid value, expected '0' or '1'.")));
        return;
    }
    // One atomic replace under the station controller's lock; a failed write is 500.
    IniFileHandler::updateIniFileFromJson(m_config->vantrelIni.value_or(""),
                                          "{\"General\":{\"persistentlogging\":\"" +
                                              value->toStdString() + "\"}}",
                                          api::settingsEntryCheck(SettingsFile::Station));
    auto reply = StatusDTOResponse::createShared();
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

void DiagnosticsController::rcdSelfTest(RequestContext& request)
{
    const auto body = api::readJsonBody<PortDto>(request);
    auto reply = StatusReasonDTOResponse::createShared();
    reply->status = QStringLiteral("FAILED");
    if (!body->port || (*body->port != 1 && *body->port != 2)) {
        reply->reason = QStringLiteral("InvalidPort");
        dto::answer(request, 200, reply);
        return;
    }
    const int code = m_interfaces->getEvseManagerIf()->triggerRCDSelfTest(*body->port);
    if (code == 0)
        reply->status = QStringLiteral("OK");
    else
        reply->reason = selfTestReason(code);
    dto::answer(request, 200, reply);
}
