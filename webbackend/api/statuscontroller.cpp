/*
 * Ties the station's liveness, login, logout and status paths to handlers, each of which fills its
 * answer from files, the boot environment, the session store or the daemons' interfaces. Most
 * handlers build a DTO and answer it with 200; login, logout and the security log answer plain
 * text. The handlers share the components in m_c and the cached platform file in m_platform, whose
 * own mutex guards it. Login creates a session only after the rate limit and the password check,
 * and logout reads the user from that session before removing it.
 */
#include "statuscontroller.h"

#include "authfilehandler.h"
#include "concurrentcalls.h"
#include "config.h"
#include "dbusinterfaces.h"
#include "dtobody.h"
#include "genericreplies.h"
#include "httperror.h"
#include "inifilehandler.h"
#include "logger.h"
#include "loginsupport.h"
#include "outletstatecache.h"
#include "ratelimiter.h"
#include "sessionmanager.h"
#include "statusdtos.h"
#include "ubootenv.h"
#include "webbackendadaptor.h"
#include "webpaths.h"

#include <QFile>

#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>

namespace {

// The mere presence of the warning file raises the alert. Its contents are not read, so an empty
// file counts too.
QString securityState()
{
    struct stat status;
    return ::stat(WebPaths::securityWarningFile().c_str(), &status) == 0 ? QStringLiteral("ALERT")
                                                                         : QStringLiteral("OK");
}

// A file that cannot be opened gives an empty string, so a caller can join several files without
// asking which of them exist.
std::string readWhole(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

} // namespace

// Keeps the parsed platform file beside the stat data it was read under. Callers get a shared
// pointer to a const map, so a map still in use by one request stays valid when another request
// replaces it.
struct StatusController::PlatformFile {
    std::mutex mutex;
    std::shared_ptr<const IniMap> map;
    // Means something only once map is set, which is why current() tests map first.
    struct stat seen {};

    std::shared_ptr<const IniMap> current(const std::string& path)
    {
        struct stat now {};
        // Without stat data there is nothing to compare, so the path goes straight to the reader
        // and the cached map stays as it was.
        if (::stat(path.c_str(), &now) != 0)
            return std::make_shared<const IniMap>(IniFileHandler::readIniFile(path));
        // The lock spans comparing, parsing and storing, so map and seen always change as a pair.
        std::lock_guard lock(mutex);
        // Device and inode tell a file that was renamed into place, size and modification time one
        // that was edited in place. Changing "size=1" to "size=2" keeps the length, so there only
        // the time gives it away.
        if (!map || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino ||
            now.st_size != seen.st_size || now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
            // The stat was taken before this read: a file written in between no longer matches
            // seen on the next call and is parsed again. If the reader throws, the former map and
            // stat data both stay.
            map = std::make_shared<const IniMap>(IniFileHandler::readIniFile(path));
            seen = now;
        }
        return map;
    }
};

// The handlers are bound to this object, so it must live as long as its endpoints are served.
StatusController::StatusController(Components components)
    : m_c(std::move(components))
    , m_platform(std::make_shared<PlatformFile>())
{
    using api::bind;
    addEndpoint("GetApiStatusIsalive", "GET", "/api/status/isalive",
                bind(this, &StatusController::isAlive));
    // Login needs the open level because a caller has no session before it.
    api::addOpenAuthLevel(addEndpoint("PostApiStatusLogin", "POST", "/api/status/login",
                                      bind(this, &StatusController::login)));
    // Open as well, since the handler itself copes with a missing or outdated session cookie.
    api::addOpenAuthLevel(addEndpoint("PostApiStatusLogout", "POST", "/api/status/logout",
                                      bind(this, &StatusController::logout)));
    addEndpoint("GetApiStatusGetfwversion", "GET", "/api/status/getfwversion",
                bind(this, &StatusController::fwVersion));
    addEndpoint("GetApiStatusGetserialno", "GET", "/api/status/getserialno",
                bind(this, &StatusController::serialNo));
    addEndpoint("GetApiStatusTampering", "GET", "/api/status/tampering",
                bind(this, &StatusController::tampering));
    addEndpoint("GetApiStatusGetsecuritystatus", "GET", "/api/status/getsecuritystatus",
                bind(this, &StatusController::securityStatus));
    addEndpoint("GetApiStatusClearsecuritystatus", "GET", "/api/status/clearsecuritystatus",
                bind(this, &StatusController::clearSecurityStatus));
    addEndpoint("GetApiStatusDownloadsecuritystatus", "GET", "/api/status/downloadsecuritystatus",
                bind(this, &StatusController::downloadSecurityStatus));
    addEndpoint("GetApiStatusHasbackendconnection", "GET", "/api/status/hasbackendconnection",
                bind(this, &StatusController::hasBackendConnection));
    addEndpoint("GetApiStatusGetoutletstates", "GET", "/api/status/getoutletstates",
                bind(this, &StatusController::outletStates));
    addEndpoint("GetApiStatusGetrfidstatus", "GET", "/api/status/getrfidstatus",
                bind(this, &StatusController::rfidStatus));
    addEndpoint("GetApiStatusGetmodbusinfo", "GET", "/api/status/getmodbusinfo",
                bind(this, &StatusController::modbusInfo));
}

void StatusController::isAlive(RequestContext& request)
{
    auto reply = IsAliveDto::createShared();
    reply->status = QStringLiteral("OK");
    reply->securityStatus = securityState();
    dto::answer(request, 200, reply);
}

void StatusController::login(RequestContext& request)
{
    const auto body = dto::readBody<LoginDto>(request, "requestData");
    const std::string address = getClientAddress(request);
    // Stands before the credentials are looked at, so a refused address never reaches the password
    // check. No result is used here: a refusal has to come as an exception.
    checkRateLimit(address, *m_c.rateLimiter);
    // Fields left out of the body are null and must be caught before they are dereferenced below.
    if (!body->username || !body->password)
        throw HttpError(400, "Missing username or password");
    const std::string user = body->username->toStdString();
    // Returns nothing, so a failed login leaves this method by exception and no session is created
    // for it.
    auth::checkLogin(request, user, body->password->toStdString(), *m_c.rateLimiter, *m_c.users);
    // The session is created for this user and client address; logout passes the address again
    // when it validates the id.
    const std::optional<std::string> id = m_c.sessions->createSession(user, address);
    if (!id) {
        // The password was right, but without a session the user is not logged in, so the attempt
        // is logged as failed.
        logLoginAttempt(user, address, false);
        throw HttpError(500, "Unable to create session");
    }
    request.answerText(200, "");
    request.setHeader("Set-Cookie", createSessionCookie(*id));
    logLoginAttempt(user, address, true);
}

void StatusController::logout(RequestContext& request)
{
    const std::optional<std::string> id = getSessionIdFromCookie(request);
    const std::string address = getClientAddress(request);
    if (id) {
        // Has to run before the removal, because the user name for the signal comes out of the
        // session itself.
        if (const auto user = m_c.sessions->validateSession(*id, address)) {
            logf(LogDebug, "PostApiStatusLogout", "Signaling logout: %s (%s)", user->c_str(),
                 address.c_str());
            Q_EMIT m_c.webBackend->UserLoggedOut(QString::fromStdString(*user),
                                                 QString::fromStdString(address));
        }
        // Outside the inner test, so an id that did not validate is handed over for removal too,
        // only without a signal.
        m_c.sessions->removeSession(*id);
    }
    // Logging out twice, or without a cookie, gets the same answer as a real logout.
    request.answerText(200, "");
}

void StatusController::fwVersion(RequestContext& request)
{
    auto reply = FirmwareDto::createShared();
    // A development setup answers fixed placeholders and does not touch the version file.
    if (m_c.config->dev) {
        reply->version = QStringLiteral("-");
        reply->build = QStringLiteral(".");
    } else {
        std::string version;
        std::string build;
        std::ifstream file(WebPaths::versionFile());
        // The first line is the version and the second the build. A missing file leaves both
        // strings empty, so the answer has an empty version and the build "-".
        std::getline(file, version);
        std::getline(file, build);
        reply->version = QString::fromStdString(version);
        reply->build = build.empty() ? QStringLiteral("-") : QString::fromStdString(build);
    }
    dto::answer(request, 200, reply);
}

void StatusController::serialNo(RequestContext& request)
{
    auto reply = SerialNoDto::createShared();
    reply->serialno = QString::fromStdString(m_c.ubootEnv->get("serialno"));
    dto::answer(request, 200, reply);
}

void StatusController::tampering(RequestContext& request)
{
    auto reply = StatusDTOResponse::createShared();
    reply->status = m_c.interfaces->getHwMonIf()->getTamperPinState() ? QStringLiteral("active")
                                                                      : QStringLiteral("inactive");
    dto::answer(request, 200, reply);
}

void StatusController::securityStatus(RequestContext& request)
{
    auto reply = SecurityStatusDto::createShared();
    reply->securityStatus = securityState();
    dto::answer(request, 200, reply);
}

void StatusController::clearSecurityStatus(RequestContext& request)
{
    auto reply = ClearSecurityStatusDto::createShared();
    // A refusal is still answered with 200, so the client has to read the done field.
    reply->done = m_c.interfaces->getSysManagerIf()->clearSecurityWarning() ? QStringLiteral("OK")
                                                                            : QStringLiteral("NOK");
    dto::answer(request, 200, reply);
}

void StatusController::downloadSecurityStatus(RequestContext& request)
{
    // The old log goes first so that the text runs on into the current one; whichever file is
    // missing adds nothing.
    request.answerText(200, readWhole(WebPaths::securityLogOldFile()) +
                                readWhole(WebPaths::securityLogFile()));
}

void StatusController::hasBackendConnection(RequestContext& request)
{
    auto reply = HasBackendConnectionDto::createShared();
    reply->backendconn = m_c.interfaces->getBackendIf()->connectedToBackend() ? 1 : 0;
    dto::answer(request, 200, reply);
}

int StatusController::_platformNumber(const char* section, const char* key) const
{
    // The local pointer keeps this map alive while the value is looked up, even if the file is
    // parsed again meanwhile.
    const auto map = m_platform->current(m_c.config->platformIni.value_or(""));
    // stoi takes the leading number and ignores what follows, so "2 x" gives 2; text without a
    // number throws.
    return std::stoi(IniFileHandler::getValue(*map, section, key));
}

void StatusController::outletStates(RequestContext& request)
{
    const int outlets = _platformNumber("outlet", "size");
    // No more than two outlets are reported: a size of 1 gives 1, a size of 4 gives 2.
    const int shown = outlets == 0 ? 0 : outlets == 1 ? 1 : 2;
    // Sized once and never resized, because the lambdas below hold references to its elements
    // until run() is done.
    std::vector<dto::OutletReading> readings(shown);
    using Cache = OutletStateCache;
    // One snapshot serves the whole request, so the outlets are read from the same state, and the
    // pointer keeps the entries alive. Without a cache or outlets it stays null.
    const std::shared_ptr<const Cache::Snapshot> cached =
        m_c.outletStates && shown > 0 ? m_c.outletStates->snapshot() : nullptr;
    std::shared_ptr<ConfigurationManagerIf> configuration;
    std::shared_ptr<EvseManagerIf> evse;
    api::CachedReads reads;
    for (int i = 0; i < shown; ++i) {
        dto::OutletReading& reading = readings[i];
        const int outlet = i + 1;
        const Cache::Outlet* entries = cached ? &cached->outlets.at(i) : nullptr;
        // The interface is fetched only when a mode or state is not held in the cache, and then
        // reused. If outlet 1 is held and outlet 2 is not, it is fetched in the second pass.
        if (!configuration &&
            (!entries || !reads.held(&entries->mode) || !reads.held(&entries->state)))
            configuration = m_c.interfaces->getConfigurationManagerIf();
        if (!evse && (!entries || !reads.held(&entries->assignment)))
            evse = m_c.interfaces->getEvseManagerIf();
        // A null entry stands for no cache. The lambda captures the interface pointer by value and
        // so keeps it alive until the read is made.
        reads.take(entries ? &entries->mode : nullptr, reading.mode,
                   [&reading, configuration, outlet] {
                       reading.mode = QString::fromStdString(configuration->outletMode(outlet));
                   });
        reads.take(entries ? &entries->state : nullptr, reading.state,
                   [&reading, configuration, outlet] {
                       reading.state = QString::fromStdString(configuration->outletState(outlet));
                   });
        reads.take(
            entries ? &entries->assignment : nullptr, reading.assignment,
            [&reading, evse, outlet] { reading.assignment = evse->availableCurrent(outlet); });
    }
    // Must come before the answer is built, which copies the readings.
    reads.run();
    // The callback is given outlet numbers from 1, so outlet 1 is readings[0].
    dto::answer(request, 200,
                dto::makeOutletStates(shown, [&](int outlet) { return readings.at(outlet - 1); }));
}

void StatusController::rfidStatus(RequestContext& request)
{
    const int readers = _platformNumber("hwfeatures", "rfid_devices");
    auto rfid = m_c.interfaces->getRfidIf();
    // The number of readers comes from the platform file, and the callback asks the daemon for the
    // error state of each reader it is called with.
    dto::answer(request, 200, dto::makeRfidStatus(readers, [&](int reader) {
                    return static_cast<int>(rfid->getReaderError(reader));
                }));
}

void StatusController::modbusInfo(RequestContext& request)
{
    auto reply = ModbusInfoDto::createShared();
    reply->status = QStringLiteral("OK");
    // Makes the list present but empty, so a station without meters answers an empty list and not
    // null.
    reply->modbusmeters.emplace();
    auto meters = m_c.interfaces->getMeasurementManagerIf();
    for (const std::string& path : meters->meterList()) {
        const std::string info = meters->info(path);
        double currents[3];
        double voltages[3];
        // The interface counts phases from 1, the arrays from 0. Each meter costs nine calls: its
        // info, six phase values, power and energy; two meters cost eighteen.
        for (int phase = 1; phase <= 3; ++phase) {
            currents[phase - 1] = meters->current(path, phase);
            voltages[phase - 1] = meters->voltage(path, phase);
        }
        const double power = meters->power(path);
        const double total = meters->totalEnergy(path);
        reply->modbusmeters->push_back(dto::makeModbusMeter(QString::fromStdString(info),
                                                            QString::fromStdString(path), currents,
                                                            voltages, power, total));
    }
    dto::answer(request, 200, reply);
}
