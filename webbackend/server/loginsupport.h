#pragma once

#include <cstdint>
#include <string>

class RequestContext;

namespace auth {
class AuthFileHandler;
class RateLimiter;
} // namespace auth

// The dedicated configuration link: the client 192.168.7.1, the station 192.168.7.2 on its
// interface "config".
namespace ConfigPort {
inline const std::string clientAddress = "192.168.7.1";
inline const std::string stationAddress = "192.168.7.2";
inline const char* const interfaceName = "config";
} // namespace ConfigPort

// The peer's address; 500 "Not able to determine client address" without one.
std::string getClientAddress(const RequestContext& request);
// From 192.168.7.1, to 192.168.7.2 (the connection's own address and the Host header), with
// that address on the station's "config" interface.
bool isConfigPortRequest(const RequestContext& request);
// To the authentication log (syslog, LOG_AUTH) and the debug log; never a password.
void logLoginAttempt(const std::string& user, const std::string& address, bool success);
// A user with the OEM or CS flag may log in only over the config port.
bool isFlaggedOffConfigPort(const RequestContext& request, const auth::AuthFileHandler& users,
                            const std::string& user);
// The host part of a redirect: Host's name or address when it names this station (one of its
// addresses, its host name or that name in ".local"), else the address the client reached, so
// that no client can send another one elsewhere.
std::string redirectHost(const std::string& hostHeader, const std::string& localAddress);
// "https://", the redirect host, the HTTPS server's port unless it is 443, and the target as
// received.
std::string getHttpsRedirectUrl(const RequestContext& request, std::uint16_t httpsPort);

namespace auth {
// The password check of the login endpoint, up to the reset of the client's counter: throws
// 429 while locked out, 401 "Invalid username-password combination" for an unknown user or a
// wrong password (counted), and, only after the right password, 401 "user is not allowed to
// login over this interface" for a flagged user off the config port (not counted as a failure).
void checkLogin(const RequestContext& request, const std::string& user, const std::string& password,
                RateLimiter& limiter, const AuthFileHandler& users);
} // namespace auth
