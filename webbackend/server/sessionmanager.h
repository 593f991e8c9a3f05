#pragma once

#include "authenticator.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class RequestContext;

namespace auth {

// Logged-in browsers: a random identifier bound to a user and the client's address, alive
// while it is used at least once an hour. Kept in memory only.
class SessionManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct SessionData {
        std::string username;
        std::string clientAddress;
        std::chrono::steady_clock::time_point lastAccess;
    };

    explicit SessionManager(Clock clock = std::chrono::steady_clock::now);

    // Never refused: beyond the bounds a least recently used session is replaced.
    std::optional<std::string> createSession(const std::string& user, const std::string& address);
    // The user of a live session created from that address; refreshes it.
    std::optional<std::string> validateSession(const std::string& id, const std::string& address);
    void removeSession(const std::string& id);
    std::size_t sessionCount() const;

    static constexpr std::size_t maxSessions = 100;
    static constexpr std::size_t maxSessionsPerUser = 10;
    static constexpr std::chrono::seconds idleLimit{3600};

private:
    void _purgeExpired(std::chrono::steady_clock::time_point now);

    Clock m_clock;
    std::unordered_map<std::string, std::shared_ptr<SessionData>> m_sessions;
    mutable std::mutex m_mutex;
};

// Requests with a "session" cookie: its user, or 401 "Invalid session".
class SessionAuthenticator : public Authenticator {
public:
    explicit SessionAuthenticator(std::shared_ptr<SessionManager> sessions);
    std::optional<std::string> authenticate(const RequestContext& request) override;

private:
    std::shared_ptr<SessionManager> m_sessions;
};

} // namespace auth

// 44 characters of standard Base64 over 32 random bytes.
std::string generateSessionId();
std::optional<std::string> getSessionIdFromCookie(const RequestContext& request);
std::string createSessionCookie(const std::string& id);
