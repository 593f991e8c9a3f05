#include "productioncontroller.h"

#include "config.h"
#include "dbusinterfaces.h"
#include "fileutils.h"
#include "fwdtos.h"
#include "genericreplies.h"
#include "logger.h"
#include "webpaths.h"

namespace {

constexpr std::int32_t packageLimit = 1048576;

Fuse fuseReader(const Config& config)
{
    if (config.isDevImage) {
        logf(LogError, "ProductionController", "Using DEV handling for production fuse.");
        return Fuse(true, WebPaths::resolve("/mnt/data/nvmem"));
    }
    logf(LogInfo, "ProductionController", "Using PROD handling for production fuse.");
    return Fuse(false, WebPaths::resolve("/sys/bus/nvmem/devices/imx-ocotp0/nvmem"));
}

} // namespace

ProductionController::ProductionController(std::shared_ptr<DBusInterfaces> interfaces,
                                           std::shared_ptr<const Config> config)
    : m_interfaces(std::move(interfaces))
    , m_config(std::move(config))
    , m_fuse(fuseReader(*m_config))
{
    const std::string base = "/api/production/";
    api::addOemAuthLevel(addEndpoint("upload", "POST", base + "upload",
                                     api::bind(this, &ProductionController::upload)));
    addEndpoint("update", "GET", base + "security",
                api::bind(this, &ProductionController::security));
    api::addOemAuthLevel(addEndpoint("fuses", "POST", base + "fuses",
                                     api::bind(this, &ProductionController::fuses)));
    _updateProductionFuseStatus();
}

std::string ProductionController::packagePath() const
{
    return m_config->ppaFilePath.value_or("") + "ppa.bin";
}

void ProductionController::_updateProductionFuseStatus()
{
    if (m_productionLocked.load())
        return;
    std::uint32_t value = 0;
    if (!m_fuse.getFuseWord(productionBank, productionWord, value)) {
        logf(LogError, "_updateProductionFuseStatus",
             "Failed to get production fuse word, assuming device is locked!");
        m_productionLocked.store(true);
    } else if (value & 1u) {
        logf(LogInfo, "_updateProductionFuseStatus", "Production fuse blown.");
        m_productionLocked.store(true);
    } else {
        logf(LogError, "_updateProductionFuseStatus", "Production fuse NOT blown.");
    }
}

void ProductionController::security(RequestContext& request)
{
    _updateProductionFuseStatus();
    auto reply = StatusDTOResponse::createShared();
    reply->status = m_productionLocked.load() ? QStringLiteral("Locked") : QStringLiteral("Open");
    dto::answer(request, 200, reply);
}

void ProductionController::fuses(RequestContext& request)
{
    const auto body = api::readJsonBody<FusesDTO>(request, "fusesDTO");
    std::uint32_t value = 0;
    // Without bank or word there is nothing to read.
    const bool ok = body->bank && body->word && m_fuse.getFuseWord(*body->bank, *body->word, value);
    auto reply = FusesDTO::createShared();
    reply->bank = body->bank;
    reply->word = body->word;
    reply->fuseword = ok ? value : 0u;
    reply->status = ok ? QStringLiteral("Ok") : QStringLiteral("Failed");
    dto::answer(request, 200, reply);
}

void ProductionController::upload(RequestContext& request)
{
    _updateProductionFuseStatus();
    if (m_productionLocked.load()) {
        request.answerText(404, "Endpoint not implemented!");
        return;
    }
    checkUploadSize(request, packageLimit);
    auto reply = StatusReasonDTOResponse::createShared();
    std::unique_lock lock(m_uploadLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        reply->status = QStringLiteral("FAILED");
        reply->reason = QStringLiteral("Upload already in progress");
        dto::answer(request, 400, reply);
        return;
    }
    const std::string package = packagePath();
    removeFile(package);
    // Streamed to a file of its own with the limit counted as it arrives; only a whole part
    // reaches the package path, so a cut or oversized one is never run.
    const std::string received = saveMultipartToTempFile(request, "file", packageLimit);
    try {
        copyFile(received, package, 0770);
    } catch (const std::exception& error) {
        removeFile(received);
        logf(LogError, "upload", "Failed to store the package: %s", error.what());
        throw HttpError(500, "Internal Server Error");
    }
    removeFile(received);
    if (!changeFilePermissions(package, 0770)) {
        logf(LogError, "upload", "Failed to change permissions of the file: %s", package.c_str());
        removeFile(package);
        throw HttpError(500, "Internal Server Error");
    }
    logf(LogInfo, "upload", "PPA file uploaded");
    const int result = m_interfaces->getSysManagerIf()->runPpa();
    if (result == 0) {
        reply->status = QStringLiteral("OK");
    } else {
        reply->status = QStringLiteral("FAILED");
        reply->reason = QStringLiteral("PPA execution failed with return value: %1").arg(result);
    }
    dto::answer(request, 200, reply);
}
