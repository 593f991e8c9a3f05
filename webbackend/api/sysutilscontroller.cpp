/*
 * Serves the maintenance requests under /api/sysutils: clock, password, resets, Modbus registers,
 * load and file system sync. The constructor binds each path to a handler and raises the access
 * level of some; the handlers check their input, call a daemon's interface and translate its
 * result into an answer. A refused operation is mostly reported as a status text under HTTP 200,
 * with other codes for unreadable Modbus numbers and a failed load reading. A soft reset keeps its
 * request open while it polls the station state, the other handlers answer once their calls
 * return.
 */
#include "sysutilscontroller.h"

#include "authfilehandler.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "dtobody.h"
#include "fwdtos.h"
#include "genericreplies.h"
#include "httperror.h"
#include "logger.h"
#include "loginsupport.h"
#include "performancedtos.h"
#include "ratelimiter.h"
#include "textutils.h"
#include "ubootenv.h"
#include "webpaths.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <thread>

namespace {

const QString ok = QStringLiteral("OK");
const QString failed = QStringLiteral("FAILED");
// The highest address a single Modbus device can have.
constexpr unsigned long maxDeviceAddress = 247;
// Registers and their addresses are 16 bits wide.
constexpr unsigned long maxWord = 0xFFFF;

// Fixes the HTTP code at 200, so the client learns of a failure from the status text alone.
void answerStatus(RequestContext& request, const QString& status)
{
    api::answerStatus(request, 200, status);
}

// One Modbus number: white space, then digits of the base ("0x" allowed for 16); the rest of
// the text is ignored. A sign or no digits is unreadable; above the limit is out of range.
struct ModbusNumber {
    enum Result { Ok, Unreadable, OutOfRange } result = Ok;
    unsigned long value = 0;
};

// Works in three steps: skip white space, skip a hexadecimal prefix, then convert from the first
// digit. " 0x1F" in base 16 gives 31, and "12abc" in base 10 gives 12.
ModbusNumber parseModbusNumber(const QString& text, int base, unsigned long limit)
{
    const std::string digits = text.toStdString();
    std::size_t at = 0;
    // The cast matters because isspace is undefined for negative values, which bytes of non-ASCII
    // text can be where char is signed.
    while (at < digits.size() && std::isspace(static_cast<unsigned char>(digits[at])))
        ++at;
    // The prefix is skipped only if a hexadecimal digit follows. A bare "0x" therefore reads as
    // the digit 0 with ignored text after it.
    if (base == 16 && digits.compare(at, 2, "0x") == 0 && at + 2 < digits.size() &&
        std::isxdigit(static_cast<unsigned char>(digits[at + 2])))
        at += 2;
    const bool digit =
        at < digits.size() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(digits[at]))
                                          : std::isdigit(static_cast<unsigned char>(digits[at])));
    // strtoull would itself accept a sign and turn "-1" into a huge number, so anything not
    // starting with a digit is refused first.
    if (!digit)
        return {ModbusNumber::Unreadable, 0};
    // strtoull sets errno only on overflow and never clears it, so an old ERANGE would spoil the
    // test below.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str() + at, nullptr, base);
    // Covers numbers too large for the type as well as those above the field's own limit: 248 is
    // out of range for a device address, 247 is not.
    if (errno == ERANGE || value > limit)
        return {ModbusNumber::OutOfRange, 0};
    return {ModbusNumber::Ok, static_cast<unsigned long>(value)};
}

// The three numbers of a Modbus request, or the answer already given.
bool readModbusNumbers(RequestContext& request, const char* tag,
                       std::initializer_list<std::pair<const QString*, int>> fields,
                       unsigned long* values)
{
    int index = 0;
    for (const auto& [text, base] : fields) {
        // The limit goes by position, so callers must list the device address first; the register
        // address and data after it may use a full word.
        const unsigned long limit = index == 0 ? maxDeviceAddress : maxWord;
        const ModbusNumber number = parseModbusNumber(*text, base, limit);
        if (number.result == ModbusNumber::Unreadable) {
            logf(LogError, tag, "Failed to convert string to integer: %s", "stoul");
            // The answer is given here, so on false the caller must return without answering
            // again.
            request.answerText(400, "Could not parse input values");
            return false;
        }
        if (number.result == ModbusNumber::OutOfRange) {
            logf(LogError, tag, "Integer out of range: %s", "stoul");
            request.answerText(400, "Value out of range");
            return false;
        }
        // Values are stored in the order of the fields, and the caller's array needs room for all
        // of them. After a failure only the fields before the bad one are filled.
        values[index++] = number.value;
    }
    return true;
}

// Checks no date format, only that the text is not empty, has at most 64 UTF-16 units and holds no
// control characters such as line breaks.
bool isAcceptableDateTime(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Zero is success with an empty error. Any other result is a failure and passes its number on as
// text, so 5 gives "FAILED" with the error "5".
void answerFactoryResult(RequestContext& request, int result)
{
    auto reply = StatusErrorDTOResponse::createShared();
    reply->status = result == 0 ? ok : failed;
    reply->error = result == 0 ? QString() : QString::number(result);
    dto::answer(request, 200, reply);
}

} // namespace

SysutilsController::SysutilsController(std::shared_ptr<auth::AuthFileHandler> users,
                                       std::shared_ptr<auth::RateLimiter> rateLimiter,
                                       std::shared_ptr<DBusInterfaces> interfaces,
                                       std::shared_ptr<UbootEnv> ubootEnv)
    : m_users(std::move(users))
    , m_rateLimiter(std::move(rateLimiter))
    , m_interfaces(std::move(interfaces))
    , m_ubootEnv(std::move(ubootEnv))
{
    using api::bind;
    const std::string base = "/api/sysutils/";
    // Puts the common prefix before the path and returns the endpoint, so that an access level can
    // be added in the same statement.
    const auto add = [&](const char* name, const char* method, const std::string& piece,
                         void (SysutilsController::*handler)(RequestContext&)) -> Endpoint& {
        return addEndpoint(name, method, base + piece, bind(this, handler));
    };
    add("clearcachedtransactions", "GET", "clearcachedtransactions",
        &SysutilsController::clearCachedTransactions);
    add("gethwrev", "GET", "gethwrev", &SysutilsController::hwRev);
    add("syncdatetime", "POST", "syncdatetime", &SysutilsController::syncDateTime);
    add("systemtime", "GET", "systemtime", &SysutilsController::systemTime);
    add("updatepassword", "POST", "updatepassword", &SysutilsController::updatePassword);
    add("stationstate", "GET", "stationstate", &SysutilsController::stationState);
    add("softreset", "GET", "softreset", &SysutilsController::softReset);
    add("reboot", "GET", "reboot", &SysutilsController::reboot);
    // Endpoints wrapped like this one carry the OEM level on top; those added without it keep what
    // addEndpoint gives them.
    api::addOemAuthLevel(add("readmodbusregister", "POST", "readmodbusregister",
                             &SysutilsController::readModbusRegister));
    api::addOemAuthLevel(add("writemodbusregister", "POST", "writemodbusregister",
                             &SysutilsController::writeModbusRegister));
    api::addOemAuthLevel(
        add("forceenableevses", "GET", "forceenableevses", &SysutilsController::forceEnableEvses));
    api::addOemAuthLevel(
        add("factoryreset", "GET", "factoryreset", &SysutilsController::factoryReset));
    api::addOemAuthLevel(
        add("factorysnapshot", "GET", "factorysnapshot", &SysutilsController::factorySnapshot));
    // Name and path differ here: "getload" is served at /api/sysutils/load.
    api::addOemAuthLevel(add("getload", "GET", "load", &SysutilsController::load));
    add("syncFilesystem", "POST", "filesystem/sync", &SysutilsController::syncFilesystem);
}

// softReset compares against the same numbers, so a change to these codes has to be made there
// too.
const char* SysutilsController::stationStateToString(int state)
{
    switch (state) {
    case 0:
        return "Initializing";
    case 1:
        return "Ready";
    case 2:
        return "Failed";
    default:
        return "Unknown";
    }
}

// An interface that fails with an HttpError reads as 0, the initializing state. This lets
// softReset go on polling while the management service is away, instead of ending its request with
// an error.
int SysutilsController::getStationState()
{
    try {
        return m_interfaces->getManagementIf()->stationState();
    } catch (const HttpError&) {
        return 0;
    }
}

void SysutilsController::clearCachedTransactions(RequestContext& request)
{
    // The reply does not depend on a result: "OK" is sent once the call has returned, and an
    // exception prevents it.
    m_interfaces->getSessionDatabaseManagerIf()->clearSessions();
    answerStatus(request, ok);
}

void SysutilsController::hwRev(RequestContext& request)
{
    auto reply = GetHwRevDTO::createShared();
    reply->hwrev = QString::fromStdString(m_ubootEnv->get("hw_rev"));
    dto::answer(request, 200, reply);
}

void SysutilsController::syncDateTime(RequestContext& request)
{
    const auto body = dto::readBody<SyncDateTimeDTO>(request, "syncDateTimeDTO");
    // Passed on as received: only text the system manager can take as a date gets there.
    if (!body->datetime || !isAcceptableDateTime(*body->datetime)) {
        answerStatus(request, failed);
        return;
    }
    // The system manager has the last word on the text, and its refusal gives "FAILED" like the
    // check above.
    const bool set = m_interfaces->getSysManagerIf()->setTime(body->datetime->toStdString());
    answerStatus(request, set ? ok : failed);
}

void SysutilsController::systemTime(RequestContext& request)
{
    auto reply = GetDateTimeDTO::createShared();
    // The station's local time on a 24-hour clock, without a time zone.
    reply->datetime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-HH:mm:ss"));
    dto::answer(request, 200, reply);
}

void SysutilsController::updatePassword(RequestContext& request)
{
    const auto body = dto::readBody<UpdatePasswordDTO>(request, "updatePasswordDTO");
    auto reply = StatusReasonDTOResponse::createShared();
    // All four fields are dereferenced below, so one missing field ends the request here.
    if (!body->newPassword || !body->newRepeat || !body->old || !body->user) {
        reply->status = QStringLiteral("INCORRECT DATA");
        dto::answer(request, 200, reply);
        return;
    }
    reply->status = failed;
    // Compared before the rate limiter is involved, so a mistyped repetition does not count as an
    // attempt at the old password.
    if (*body->newPassword != *body->newRepeat) {
        reply->reason = QStringLiteral("Password did not match");
        dto::answer(request, 200, reply);
        return;
    }
    const std::string address = getClientAddress(request);
    const std::string user = body->user->toStdString();
    // Whoever knows a user's old password may set a new one, as at a login: guessing it here is
    // a login attempt like any other.
    std::optional<std::string> error;
    // The callback does the change itself and keeps its error for the answer; its return value
    // only says whether the old password was right.
    if (!checkPasswordLimited(address, user, *m_rateLimiter, [&] {
            error = m_users->changePassword(user, body->old->toStdString(),
                                            body->newPassword->toStdString());
            // Success leaves error empty, which differs from both texts and so counts as a right
            // password. So does any other error, such as a refused new password, since the old one
            // was not guessed wrongly.
            return error != "User not found" && error != "Wrong password";
        })) {
        // Replaces "User not found" too, so the answer does not reveal which user names exist.
        error = "Wrong password";
        // Asked again after the failed attempt, so that an address which has now reached its limit
        // gets the limiter's refusal and not this reply.
        checkRateLimit(address, *m_rateLimiter);
    }
    if (error) {
        // Errors other than a wrong user or password reach the client in their own words.
        reply->reason = QString::fromStdString(*error);
    } else {
        reply->status = ok;
    }
    dto::answer(request, 200, reply);
}

void SysutilsController::stationState(RequestContext& request)
{
    request.answerText(200, stationStateToString(getStationState()));
}

// Blocks the request until the station is ready again or the time is up, and answers 200 in both
// cases.
void SysutilsController::softReset(RequestContext& request)
{
    auto reply = StatusReasonDTOResponse::createShared();
    // The reply starts out as a timeout, so a loop that runs out without any change of state needs
    // no further handling.
    reply->status = failed;
    reply->reason = QStringLiteral("Timed out while waiting for the station to come online");
    logf(LogInfo, "softreset", "Soft reset requested by user");
    const DBusTimings timings = DBusTimings::current();
    // A steady clock keeps the limit right even if the system time is set during the wait. It
    // starts before the reset call, so the time that call takes counts as well.
    const auto start = std::chrono::steady_clock::now();
    m_interfaces->getManagementIf()->softResetSystem("Kestrand: User requested a soft reset.");
    // Starting from Ready, only a change away and back counts as the station being back.
    int previous = 1;
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() - start <
                            std::chrono::milliseconds(timings.softResetMs)) {
        const int state = getStationState();
        // For the polled states 1, 1, 0, 0, 1 the first two are ignored, the first 0 marks the
        // restart, the second changes nothing and the last 1 ends the wait with "OK".
        if (state != previous) {
            if (state == 1) {
                logf(LogInfo, "softreset", "Station is ready");
                reply->status = ok;
                reply->reason = QString();
                finished = true;
            } else if (state == 2) {
                logf(LogInfo, "softreset", "Station in a failed state");
                // Does not end the wait, because the station may still become ready. If it does
                // not, this reason is what the client gets.
                reply->reason = QStringLiteral("Required services did not start correctly");
            } else if (state == 0) {
                logf(LogInfo, "softreset", "Station is initializing");
                // Puts the timeout text back if a failed state had replaced it before.
                reply->reason =
                    QStringLiteral("Timed out while waiting for the station to come online");
            }
        }
        // The station must be away from Ready for longer than this pause to be noticed reliably,
        // since a shorter absence can fall between two polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.softResetPollMs));
        previous = state;
    }
    dto::answer(request, 200, reply);
}

void SysutilsController::reboot(RequestContext& request)
{
    logf(LogInfo, "reboot", "Reboot requested by user");
    // Only requests the reboot; unlike the soft reset, nothing waits for the station to return.
    m_interfaces->getManagementIf()->resetSystem("Kestrand: User requested a reboot.");
    answerStatus(request, ok);
}

void SysutilsController::readModbusRegister(RequestContext& request)
{
    const auto body = dto::readBody<ModbusDTO>(request, "modbusDto");
    if (!body->address || !body->registerAddress) {
        // Missing fields give a plain text under 200, while numbers that cannot be used give 400
        // from readModbusNumbers.
        request.answerText(200, "FAILED");
        return;
    }
    unsigned long values[2];
    // The device address is decimal and the register hexadecimal, so the text "10" means device 10
    // but register 16.
    if (!readModbusNumbers(request, "readmodbusregister",
                           {{&*body->address, 10}, {&*body->registerAddress, 16}}, values))
        return;
    auto reply = ModbusDTOResponse::createShared();
    // The narrowing casts lose nothing, as both values have passed limits that fit an int.
    reply->data = m_interfaces->getMeasurementManagerIf()->readModbusRegister(
        static_cast<int>(values[0]), static_cast<int>(values[1]));
    dto::answer(request, 200, reply);
}

void SysutilsController::writeModbusRegister(RequestContext& request)
{
    const auto body = dto::readBody<ModbusDTO>(request, "modbusDto");
    if (!body->address || !body->registerAddress || !body->data) {
        request.answerText(200, "FAILED");
        return;
    }
    unsigned long values[3];
    // The data is hexadecimal like the register, so "00FF" writes 255.
    if (!readModbusNumbers(
            request, "writemodbusregister",
            {{&*body->address, 10}, {&*body->registerAddress, 16}, {&*body->data, 16}}, values))
        return;
    const bool written = m_interfaces->getMeasurementManagerIf()->setModbusRegister(
        static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]));
    answerStatus(request, written ? ok : failed);
}

void SysutilsController::forceEnableEvses(RequestContext& request)
{
    // Nothing is there to enable the outlets with: a success would be a false report.
    logf(LogWarning, "forceenableevses", "Forcing the outlets on is not supported");
    answerStatus(request, failed);
}

void SysutilsController::factoryReset(RequestContext& request)
{
    answerFactoryResult(request, m_interfaces->getSysManagerIf()->factoryReset());
}

void SysutilsController::factorySnapshot(RequestContext& request)
{
    answerFactoryResult(request, m_interfaces->getSysManagerIf()->factorySnapshot());
}

// Gives no value after logging when the file cannot be opened or one of the three averages cannot
// be read.
std::optional<std::shared_ptr<LoadAverageDTO>> SysutilsController::_getLoad() const
{
    const std::string path = WebPaths::procFile("loadavg");
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        logf(LogError, "_getLoad", "File not open: %s", path.c_str());
        return std::nullopt;
    }
    const std::string text = file.readAll().toStdString();
    const std::vector<std::string> pieces = splitString(text, " ", false);
    // "0.52 0.58 0.59 1/467 1234" has five pieces, of which the first three are the averages; the
    // rest is ignored.
    if (pieces.size() < 3) {
        logf(LogError, "_getLoad", "Badly formatted load average string: %s", text.c_str());
        return std::nullopt;
    }
    float numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool read = false;
        // The C locale expects a decimal point whatever the system's language. Cutting at the line
        // break keeps a third number that ends the line readable.
        numbers[i] = QLocale::c().toFloat(
            QString::fromStdString(pieces[i]).section(QLatin1Char('\n'), 0, 0), &read);
        if (!read) {
            logf(LogError, "_getLoad", "Failed to extract load avg. Exception: %s",
                 pieces[i].c_str());
            return std::nullopt;
        }
    }
    auto load = LoadAverageDTO::createShared();
    load->oneMinute = numbers[0];
    load->fiveMinutes = numbers[1];
    load->fifteenMinutes = numbers[2];
    return load;
}

void SysutilsController::load(RequestContext& request)
{
    const auto load = _getLoad();
    if (!load) {
        // A failed reading becomes a plain 500 here, since _getLoad reports it by an empty result
        // and not by an exception.
        request.answerText(500, "Failed to get average load");
        return;
    }
    dto::answer(request, 200, *load);
}

void SysutilsController::syncFilesystem(RequestContext& request)
{
    m_interfaces->getSysManagerIf()->syncFileSystem();
    // Sent only after the system manager's call has returned.
    answerStatus(request, ok);
}
