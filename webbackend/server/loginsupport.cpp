#include "loginsupport.h"

#include "authfilehandler.h"
#include "httperror.h"
#include "logger.h"
#include "ratelimiter.h"
#include "requestcontext.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <syslog.h>

namespace {

// A user name comes from the client: control characters would forge log lines.
std::string printable(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return result;
}

bool stationHasConfigInterface()
{
    const QNetworkInterface interface =
        QNetworkInterface::interfaceFromName(QString::fromLatin1(ConfigPort::interfaceName));
    if (!interface.isValid())
        return false;
    const QString station = QString::fromStdString(ConfigPort::stationAddress);
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
        if (entry.ip().toString() == station)
            return true;
    }
    return false;
}

} // namespace

std::string getClientAddress(const RequestContext& request)
{
    const std::optional<std::string> address = request.peerAddress();
    if (!address)
        throw HttpError(500, "Not able to determine client address");
    return *address;
}

bool isConfigPortRequest(const RequestContext& request)
{
    return getClientAddress(request) == ConfigPort::clientAddress &&
           request.header("Host").find(ConfigPort::stationAddress) != std::string::npos &&
           request.localAddress() == ConfigPort::stationAddress && stationHasConfigInterface();
}

void logLoginAttempt(const std::string& user, const std::string& address, bool success)
{
    const std::string name = printable(user);
    if (success) {
        syslog(LOG_AUTH | LOG_INFO, "User %s successfully logged in from %s", name.c_str(),
               address.c_str());
        logf(LogDebug, "logLoginAttempt", "Successful login by %s from %s", name.c_str(),
             address.c_str());
    } else {
        syslog(LOG_AUTH | LOG_INFO, "User %s failed to login from %s", name.c_str(),
               address.c_str());
        logf(LogDebug, "logLoginAttempt", "Failed login attempt by %s from %s", name.c_str(),
             address.c_str());
    }
}

std::string getHttpsRedirectUrl(const RequestContext& request)
{
    std::string host = request.header("Host");
    // A bracketed IPv6 host keeps its colons; only the port after "]" goes.
    const std::size_t close =
        !host.empty() && host.front() == '[' ? host.find(']') : std::string::npos;
    const std::size_t colon = host.find(':', close == std::string::npos ? 0 : close);
    if (colon != std::string::npos)
        host.erase(colon);
    return "https://" + host + request.target();
}

namespace auth {

void checkLogin(const RequestContext& request, const std::string& user, const std::string& password,
                RateLimiter& limiter, const AuthFileHandler& users)
{
    const std::string address = getClientAddress(request);
    checkRateLimit(address, limiter);
    auto refuse = [&](const char* message) {
        limiter.registerFailedAttempt(address);
        logLoginAttempt(user, address, false);
        checkRateLimit(address, limiter);
        throw HttpError(401, message);
    };
    const auto record = users.findUser(user);
    if (record && (record->oem || record->cs) && !isConfigPortRequest(request))
        refuse("user is not allowed to login over this interface");
    if (!users.verifyPassword(user, password))
        refuse("Invalid username-password combination");
    limiter.resetClient(address);
}

} // namespace auth
