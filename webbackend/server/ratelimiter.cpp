#include "ratelimiter.h"

#include "httperror.h"
#include "logger.h"

#include <algorithm>
#include <cstdio>

using std::chrono::steady_clock;

namespace {

// The seconds of an H:MM:SS wait, at least one.
int waitSeconds(const std::string& text)
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    std::sscanf(text.c_str(), "%d:%d:%d", &hours, &minutes, &seconds);
    return std::max(1, hours * 3600 + minutes * 60 + seconds);
}

} // namespace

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
        throw HttpError(429, "Rate limit exceeded, wait " + *wait + " and try again",
                        waitSeconds(*wait));
}

bool checkPasswordLimited(const std::string& address, const std::string& user,
                          auth::RateLimiter& limiter, const std::function<bool()>& verify)
{
    checkRateLimit(address, limiter);
    if (const std::optional<std::int64_t> wait = limiter.takeAccountTurn(user))
        throw HttpError(429,
                        "Rate limit exceeded, wait " + formatWaitTime(*wait) + " and try again",
                        int(*wait));
    if (verify()) {
        limiter.resetClient(address);
        limiter.resetAccount(user);
        return true;
    }
    limiter.registerFailedAttempt(address);
    limiter.registerAccountFailure(user);
    return false;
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
        _purgeExpired(now);
        if (m_clients.size() >= maxTrackedClients && !_dropOldest(now))
            return;
        found = m_clients.emplace(address, std::make_shared<Counter>(address, now)).first;
    }
    found->second->registerFailure(now);
}

std::optional<std::int64_t> RateLimiter::takeAccountTurn(const std::string& user)
{
    std::lock_guard lock(m_mutex);
    const steady_clock::time_point now = m_clock();
    const auto found = m_accounts.find(user);
    if (found == m_accounts.end())
        return std::nullopt;
    Account& account = found->second;
    if (account.lastFailure + accountForgetAfter < now) {
        m_accounts.erase(found);
        return std::nullopt;
    }
    if (account.failures < accountFreeFailures)
        return std::nullopt;
    if (now < account.nextCheck) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(account.nextCheck - now);
        return std::max<std::int64_t>(1, wait.count());
    }
    account.nextCheck = now + accountCheckInterval;
    return std::nullopt;
}

void RateLimiter::registerAccountFailure(const std::string& user)
{
    std::lock_guard lock(m_mutex);
    const steady_clock::time_point now = m_clock();
    auto found = m_accounts.find(user);
    if (found == m_accounts.end()) {
        // Names that are guessed rather than known must not grow the table without end: the
        // account least recently failed gives way.
        if (m_accounts.size() >= maxTrackedAccounts) {
            auto oldest = m_accounts.begin();
            for (auto entry = m_accounts.begin(); entry != m_accounts.end(); ++entry) {
                if (entry->second.lastFailure < oldest->second.lastFailure)
                    oldest = entry;
            }
            m_accounts.erase(oldest);
        }
        found = m_accounts.emplace(user, Account{}).first;
    }
    Account& account = found->second;
    if (account.lastFailure + accountForgetAfter < now)
        account.failures = 0;
    ++account.failures;
    account.lastFailure = now;
    if (account.failures == accountFreeFailures)
        logf(LogWarning, "RateLimiter", "Account: %s failed %d logins; its checks are spaced",
             user.c_str(), account.failures);
}

void RateLimiter::resetAccount(const std::string& user)
{
    std::lock_guard lock(m_mutex);
    m_accounts.erase(user);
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

bool RateLimiter::_dropOldest(steady_clock::time_point now)
{
    // The counter whose last failure is oldest among those not locked out makes room. A lockout
    // never gives way: the account limit still holds the address that goes uncounted.
    auto victim = m_clients.end();
    for (auto entry = m_clients.begin(); entry != m_clients.end(); ++entry) {
        if (entry->second->isLockedOut(now))
            continue;
        if (victim == m_clients.end() || entry->second->lastFailure < victim->second->lastFailure)
            victim = entry;
    }
    if (victim == m_clients.end())
        return false;
    m_clients.erase(victim);
    return true;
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
