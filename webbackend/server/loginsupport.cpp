#include "loginsupport.h"

#include "authfilehandler.h"
#include "httperror.h"
#include "logger.h"
#include "ratelimiter.h"
#include "requestcontext.h"

#include <QHostAddress>
#include <QHostInfo>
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

bool isFlaggedOffConfigPort(const RequestContext& request, const auth::AuthFileHandler& users,
                            const std::string& user)
{
    const auto record = users.findUser(user);
    return record && (record->oem || record->cs) && !isConfigPortRequest(request);
}

std::string redirectHost(const std::string& hostHeader, const std::string& localAddress)
{
    std::string host = hostHeader;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            host.clear();
        else {
            port = host.substr(close + 1);
            host = host.substr(1, close - 1);
        }
    } else if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon);
        host.erase(colon);
    }
    const bool portValid =
        port.empty() || (port.size() > 1 && port[0] == ':' &&
                         port.find_first_not_of("0123456789", 1) == std::string::npos);
    const QString name = QString::fromStdString(host);
    const auto literal = [](const QHostAddress& address) {
        const std::string text = address.toString().toStdString();
        return address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + text + "]" : text;
    };
    if (portValid && !host.empty()) {
        const QHostAddress address(name);
        if (!address.isNull()) {
            if (address.isEqual(QHostAddress(QString::fromStdString(localAddress))))
                return literal(address);
            for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
                if (address.isEqual(own))
                    return literal(address);
            }
        } else {
            const QString station = QHostInfo::localHostName().toLower();
            const QString asked = name.toLower();
            if (!station.isEmpty() && (asked == station || asked == station + ".local"))
                return asked.toStdString();
        }
    }
    return literal(QHostAddress(QString::fromStdString(localAddress)));
}

std::string getHttpsRedirectUrl(const RequestContext& request, std::uint16_t httpsPort)
{
    std::string url = "https://" + redirectHost(request.header("Host"), request.localAddress());
    if (httpsPort != 443)
        url += ":" + std::to_string(httpsPort);
    return url + request.target();
}

namespace auth {

void checkLogin(const RequestContext& request, const std::string& user, const std::string& password,
                RateLimiter& limiter, const AuthFileHandler& users)
{
    const std::string address = getClientAddress(request);
    // The password first: a refusal must not tell which accounts exist or are privileged.
    if (!checkPasswordLimited(address, user, limiter,
                              [&] { return users.verifyPassword(user, password); })) {
        logLoginAttempt(user, address, false);
        checkRateLimit(address, limiter);
        throw HttpError(401, "Invalid username-password combination");
    }
    if (isFlaggedOffConfigPort(request, users, user))
        throw HttpError(401, "user is not allowed to login over this interface");
}

} // namespace auth
