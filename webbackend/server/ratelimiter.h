#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace auth {

// Counts failed logins per client address: eight lock the address out for a minute, one more
// after that for fifteen minutes. An address without failures is never refused. A full table
// gives up the oldest counter that is not locked out; while every one is, a new address goes
// uncounted rather than freeing a lockout.
// Failures are also counted per account across all addresses: past a few recent ones the
// account's password is checked at most once per interval, whoever asks, so that guesses from
// many addresses slow to a trickle while the right password still gets its turn. Times come
// from a steady clock that tests replace.
class RateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Counter {
        enum State { Counting = 0, LockedOut = 1, Released = 2 };
        Counter(std::string address, std::chrono::steady_clock::time_point now);
        void registerFailure(std::chrono::steady_clock::time_point now);
        void startLockout(long minutes, std::chrono::steady_clock::time_point now);
        std::optional<std::string> checkLockout(std::chrono::steady_clock::time_point now);
        bool isExpired(std::chrono::steady_clock::time_point now) const;
        bool isLockedOut(std::chrono::steady_clock::time_point now) const;

        std::string clientAddress;
        int state = Counting;
        int failures = 0;
        std::chrono::steady_clock::time_point lockoutEnd{};
        std::chrono::steady_clock::time_point lastFailure;
    };

    explicit RateLimiter(Clock clock = std::chrono::steady_clock::now);

    void registerFailedAttempt(const std::string& address);
    void resetClient(const std::string& address);
    // Takes the account's next turn for a password check; the seconds until that turn instead
    // while another check had it.
    std::optional<std::int64_t> takeAccountTurn(const std::string& user);
    void registerAccountFailure(const std::string& user);
    void resetAccount(const std::string& user);
    // The wait text while the address is locked out.
    std::optional<std::string> checkLockout(const std::string& address);
    std::size_t trackedClients() const;

    static constexpr int firstLockoutFailures = 8;
    static constexpr long firstLockoutMinutes = 1;
    static constexpr int secondLockoutFailures = 9;
    static constexpr long secondLockoutMinutes = 15;
    static constexpr std::chrono::seconds forgetAfter{3600};
    // Counters kept at most.
    static constexpr std::size_t maxTrackedClients = 4096;
    // Failures an account takes before its checks are spaced (more than one address may make
    // before its lockout), and the spacing; failures older than accountForgetAfter no longer
    // count.
    static constexpr int accountFreeFailures = 10;
    static constexpr std::chrono::seconds accountCheckInterval{2};
    static constexpr std::chrono::seconds accountForgetAfter{900};
    static constexpr std::size_t maxTrackedAccounts = 256;

private:
    struct Account {
        int failures = 0;
        std::chrono::steady_clock::time_point lastFailure{};
        std::chrono::steady_clock::time_point nextCheck{};
    };
    void _purgeExpired(std::chrono::steady_clock::time_point now);
    // False when every counter is locked out.
    bool _dropOldest(std::chrono::steady_clock::time_point now);

    Clock m_clock;
    std::unordered_map<std::string, std::shared_ptr<Counter>> m_clients;
    std::unordered_map<std::string, Account> m_accounts;
    mutable std::mutex m_mutex;
};

} // namespace auth

// H:MM:SS.
std::string formatWaitTime(std::int64_t seconds);
// Throws HttpError 429 "Rate limit exceeded, wait <time> and try again" while locked out.
void checkRateLimit(const std::string& address, auth::RateLimiter& limiter);
// The password check of every login door under both limits: throws 429 while the address is
// locked out or the account's turn is not yet due; otherwise counts the outcome of verify.
bool checkPasswordLimited(const std::string& address, const std::string& user,
                          auth::RateLimiter& limiter, const std::function<bool()>& verify);
