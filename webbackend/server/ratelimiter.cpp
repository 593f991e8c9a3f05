#include "ratelimiter.h"

#include "httperror.h"
#include "logger.h"

#include <cstdio>

using std::chrono::steady_clock;

std::string formatWaitTime(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

void checkRateLimit(const std::string& address, auth::RateLimiter& limiter)
{
    const std::optional<std::string> wait = limiter.checkLockout(address);
    if (wait)
        throw HttpError(429, "Rate limit exceeded, wait " + *wait + " and try again");
}

namespace auth {

RateLimiter::Counter::Counter(std::string address, steady_clock::time_point now)
    : clientAddress(std::move(address))
    , lastFailure(now)
{}

void RateLimiter::Counter::registerFailure(steady_clock::time_point now)
{
    if (failures >= secondLockoutFailures) {
        state = Counting;
        failures = 1;
    } else {
        ++failures;
    }
    lastFailure = now;
    if (state == Counting && failures >= firstLockoutFailures)
        startLockout(firstLockoutMinutes, now);
    else if (state == Released && failures == secondLockoutFailures)
        startLockout(secondLockoutMinutes, now);
}

void RateLimiter::Counter::startLockout(long minutes, steady_clock::time_point now)
{
    state = LockedOut;
    lockoutEnd = now + std::chrono::minutes(minutes);
    logf(LogWarning, "RateLimiter", "Client: %s is locked out for %li minutes",
         clientAddress.c_str(), minutes);
}

std::optional<std::string> RateLimiter::Counter::checkLockout(steady_clock::time_point now)
{
    if (state != LockedOut)
        return std::nullopt;
    if (lockoutEnd < now) {
        state = Released;
        return std::nullopt;
    }
    return formatWaitTime(
        std::chrono::duration_cast<std::chrono::seconds>(lockoutEnd - now).count());
}

bool RateLimiter::Counter::isLockedOut(steady_clock::time_point now) const
{
    return state == LockedOut && lockoutEnd >= now;
}

bool RateLimiter::Counter::isExpired(steady_clock::time_point now) const
{
    return lastFailure + forgetAfter < now;
}

RateLimiter::RateLimiter(Clock clock)
    : m_clock(std::move(clock))
{}

void RateLimiter::registerFailedAttempt(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const steady_clock::time_point now = m_clock();
    auto found = m_clients.find(address);
    if (found == m_clients.end()) {
        if (m_clients.size() >= maxTrackedClients)
            _dropOldest(now);
        found = m_clients.emplace(address, std::make_shared<Counter>(address, now)).first;
    }
    found->second->registerFailure(now);
}

void RateLimiter::resetClient(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_clients.erase(address);
}

std::optional<std::string> RateLimiter::checkLockout(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const steady_clock::time_point now = m_clock();
    _purgeExpired(now);
    const auto found = m_clients.find(address);
    if (found != m_clients.end())
        return found->second->checkLockout(now);
    return std::nullopt;
}

std::size_t RateLimiter::trackedClients() const
{
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

void RateLimiter::_dropOldest(steady_clock::time_point now)
{
    // The counter whose last failure is oldest among those not locked out makes room; only when
    // every one is locked out does the lockout that ends first give way.
    auto victim = m_clients.end();
    for (auto entry = m_clients.begin(); entry != m_clients.end(); ++entry) {
        if (entry->second->isLockedOut(now))
            continue;
        if (victim == m_clients.end() || entry->second->lastFailure < victim->second->lastFailure)
            victim = entry;
    }
    if (victim == m_clients.end()) {
        for (auto entry = m_clients.begin(); entry != m_clients.end(); ++entry) {
            if (victim == m_clients.end() || entry->second->lockoutEnd < victim->second->lockoutEnd)
                victim = entry;
        }
    }
    if (victim != m_clients.end())
        m_clients.erase(victim);
}

void RateLimiter::_purgeExpired(steady_clock::time_point now)
{
    for (auto entry = m_clients.begin(); entry != m_clients.end();) {
        if (entry->second->isExpired(now))
            entry = m_clients.erase(entry);
        else
            ++entry;
    }
}

} // namespace auth
