/*
 * Keeps logged-in sessions in one map under one mutex and turns a request's cookie back into a
 * user name. Creating and validating both sweep out idle sessions first, so the bounds and the
 * lookup see only live ones. The authenticator reads the cookie, works out the client's address
 * and asks the manager. That address must have the same text form as the one given when the
 * session was created, as the two are compared as strings.
 */
#include "sessionmanager.h"

#include "httperror.h"
#include "logger.h"
#include "loginsupport.h"
#include "requestcontext.h"
#include "textutils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

using std::chrono::steady_clock;

std::string generateSessionId()
{
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("No random bytes for a session identifier");
    // 32 bytes encode to 44 characters, and EVP_EncodeBlock also writes a closing NUL, hence 45.
    // The returned length leaves the NUL out.
    unsigned char encoded[45];
    const int length = EVP_EncodeBlock(encoded, random, sizeof random);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::optional<std::string> getSessionIdFromCookie(const RequestContext& request)
{
    if (!request.hasHeader("Cookie"))
        return std::nullopt;
    for (const std::string& piece : splitString(request.header("Cookie"), ";", true)) {
        // At most two parts, so that an "=" inside the value stays: an identifier ends in "=" as
        // Base64 padding, and "session=QUJD=" gives "session" and "QUJD=". An empty value leaves
        // one part and is passed over.
        const std::vector<std::string> parts = splitString(piece, "=", true, 2);
        if (parts.size() == 2 && parts[0] == "session")
            return parts[1];
    }
    return std::nullopt;
}

// Without Expires or Max-Age the browser keeps the cookie only for its own session; the server's
// idle limit applies regardless.
std::string createSessionCookie(const std::string& id)
{
    return "session=" + id + "; HttpOnly; Secure; SameSite=Strict; Path=/;";
}

namespace auth {

SessionManager::SessionManager(Clock clock)
    : m_clock(std::move(clock))
{}

std::optional<std::string> SessionManager::createSession(const std::string& user,
                                                         const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const steady_clock::time_point now = m_clock();
    _purgeExpired(now);
    // A right password always gets a session: the user's least recently used one gives way
    // beyond the per-user bound, the least recently used of all when the table is full.
    std::size_t own = 0;
    // The end iterator stands for "none seen yet" in both searches.
    auto ownOldest = m_sessions.end();
    auto oldest = m_sessions.end();
    for (auto entry = m_sessions.begin(); entry != m_sessions.end(); ++entry) {
        if (oldest == m_sessions.end() || entry->second->lastAccess < oldest->second->lastAccess)
            oldest = entry;
        if (entry->second->username != user)
            continue;
        ++own;
        if (ownOldest == m_sessions.end() ||
            entry->second->lastAccess < ownOldest->second->lastAccess)
            ownOldest = entry;
    }
    // The user's own bound comes first: with 10 sessions they lose one of their own even when the
    // table is full, and nobody else is logged out. Either branch frees one place, so the table
    // never grows past 100.
    if (own >= maxSessionsPerUser) {
        logf(LogInfo, "SessionManager::createSession",
             "Session limit of user reached, replacing its least recently used session");
        m_sessions.erase(ownOldest);
    } else if (m_sessions.size() >= maxSessions) {
        logf(LogWarning, "SessionManager::createSession",
             "Session limit reached, replacing the least recently used session");
        m_sessions.erase(oldest);
    }
    std::string id = generateSessionId();
    m_sessions[id] = std::make_shared<SessionData>(SessionData{user, address, now});
    return id;
}

std::optional<std::string> SessionManager::validateSession(const std::string& id,
                                                           const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const steady_clock::time_point now = m_clock();
    _purgeExpired(now);
    const auto found = m_sessions.find(id);
    // A wrong address looks just like an unknown identifier to the caller, and it neither ends nor
    // refreshes the session.
    if (found == m_sessions.end() || found->second->clientAddress != address)
        return std::nullopt;
    found->second->lastAccess = now;
    return found->second->username;
}

void SessionManager::removeSession(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(id);
}

std::size_t SessionManager::sessionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

// Takes no lock itself: callers already hold m_mutex, which is not recursive.
void SessionManager::_purgeExpired(steady_clock::time_point now)
{
    for (auto entry = m_sessions.begin(); entry != m_sessions.end();) {
        // A session idle for exactly 3600 seconds still lives; it goes once that is exceeded.
        if (entry->second->lastAccess + idleLimit < now)
            entry = m_sessions.erase(entry);
        else
            ++entry;
    }
}

SessionAuthenticator::SessionAuthenticator(std::shared_ptr<SessionManager> sessions)
    : m_sessions(std::move(sessions))
{}

std::optional<std::string> SessionAuthenticator::authenticate(const RequestContext& request)
{
    const std::optional<std::string> id = getSessionIdFromCookie(request);
    // No cookie is not an error but an empty result, unlike a cookie that names no live session,
    // which throws.
    if (!id)
        return std::nullopt;
    const std::string address = getClientAddress(request);
    const std::optional<std::string> user = m_sessions->validateSession(*id, address);
    if (!user)
        throw HttpError(401, "Invalid session");
    return user;
}

} // namespace auth
