/*
 * Checks how failed logins slow down an address or an account, mostly on a clock that the test
 * moves by hand. The limiter gets a lambda that reads a local variable, so assigning to that
 * variable lets an hour pass at once. Per address, the eighth failure locks for a minute and the
 * next one after that for fifteen; per account, checks are spaced out whatever address they come
 * from. Two tests fill the client table to its bound to see which entries give way. The last test
 * runs on the limiter's own clock and therefore allows a small range.
 */
#include "httperror.h"
#include "ratelimiter.h"

#include <QtTest>

namespace {

// One event of a timeline. After each action, the test also asks checkLockout() and compares the
// answer with the wait text.
struct Step {
    double at;    // seconds from the start
    char action;  // F: failed login, then the test a login makes; S: success; C: test only
    QString wait; // the wait text the test gives, empty for none
};
using Steps = QList<Step>;

// Gives count failures at one moment, of which only the last may expect a wait. failures(0, 8,
// "0:01:00") thus also states that the first seven do not lock.
Steps failures(double at, int count, const QString& lastWait = {})
{
    Steps steps;
    for (int i = 0; i < count; ++i)
        steps << Step{at, 'F', i == count - 1 ? lastWait : QString()};
    return steps;
}

// Distinct for indexes below 65536: 300 gives 10.1.1.44. The other addresses used here start
// differently, so they cannot collide with these.
std::string addressOf(std::size_t index)
{
    return "10.1." + std::to_string(index / 256) + "." + std::to_string(index % 256);
}

} // namespace

// Has to stand outside the unnamed namespace, because the macro specialises a Qt template at
// global scope.
Q_DECLARE_METATYPE(Steps)

class TestRateLimiter : public QObject {
    Q_OBJECT
private slots:
    void timeline_data();
    void timeline();
    void fullTableMakesRoom();
    void fullTableKeepsLockouts();
    void accountChecksSpaced();
    void waitText_data();
    void waitText();
    void checkRateLimitThrows();
};

void TestRateLimiter::timeline_data()
{
    QTest::addColumn<Steps>("steps");
    // The eighth failure locks until 60 s. Part seconds are cut off, so 59.5 s left shows 0:00:59,
    // and 0.5 s left shows 0:00:00 while still locked. The lockout's end does not clear the count,
    // so one failure at 61 s locks for 15 minutes, until 961 s. After that the count starts anew:
    // at 962 s seven failures pass and the eighth gives a minute again.
    QTest::newRow("two lockouts, then a new round")
        << failures(0, 7) +
               Steps{{0, 'F', "0:01:00"}, {0.5, 'C', "0:00:59"}, {59.5, 'C', "0:00:00"},
                     {60.5, 'C', ""},     {61, 'F', "0:15:00"},  {61.5, 'C', "0:14:59"},
                     {962, 'C', ""},      {962, 'F', ""}} +
               failures(962, 6) + Steps{{962, 'F', "0:01:00"}};
    QTest::newRow("success resets")
        << failures(0, 7) + Steps{{1, 'S', ""}} + failures(2, 7) + Steps{{2, 'F', "0:01:00"}};
    // Had the first seven still counted, the first failure at 3601 s would have locked. The tests
    // in between do not keep the count alive.
    QTest::newRow("forgotten after an hour")
        << failures(0, 7) + Steps{{3600, 'C', ""}, {3600.5, 'C', ""}} + failures(3601, 7) +
               Steps{{3601, 'F', "0:01:00"}};
    // One second short of the hour the seven are still there, so a single failure is the eighth.
    QTest::newRow("still counted within the hour")
        << failures(0, 7) + Steps{{3599, 'C', ""}, {3599, 'F', "0:01:00"}};
    QTest::newRow("tests alone release nothing early")
        << failures(0, 8, "0:01:00") + Steps{{30, 'C', "0:00:30"}, {59.9, 'C', "0:00:00"}};
}

void TestRateLimiter::timeline()
{
    QFETCH(Steps, steps);
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    // The clock captures now by reference; a copy would freeze the time at the start.
    auth::RateLimiter limiter([&now] { return now; });
    const std::string address = "10.0.0.9";
    int index = 0;
    for (const Step& step : steps) {
        // Each time is worked out from start, not added to the last one, so rounding does not
        // build up. The cast is needed because a duration in double does not convert to clock
        // ticks by itself.
        now = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(step.at));
        if (step.action == 'F')
            limiter.registerFailedAttempt(address);
        else if (step.action == 'S')
            limiter.resetClient(address);
        // 'C' matches neither branch above and gets here without changing anything.
        const std::optional<std::string> wait = limiter.checkLockout(address);
        // No lockout becomes an empty text, which stays distinct from the "0:00:00" of a lockout
        // in its last second.
        QVERIFY2(QString::fromStdString(wait.value_or("")) == step.wait,
                 qPrintable(QStringLiteral("step %1 at %2: %3")
                                .arg(index)
                                .arg(step.at)
                                .arg(QString::fromStdString(wait.value_or("none")))));
        ++index;
    }
}

void TestRateLimiter::fullTableMakesRoom()
{
    constexpr std::size_t bound = auth::RateLimiter::maxTrackedClients;
    auto now = std::chrono::steady_clock::now();
    auth::RateLimiter limiter([&now] { return now; });
    // The first five locked out, then one failure for each of the others.
    for (std::size_t i = 0; i < bound; ++i) {
        // Gives each address its own time, so that it is settled which counter is the oldest. The
        // steps add up to bound milliseconds, which must stay below the one-minute lockout of the
        // first addresses.
        now += std::chrono::milliseconds(1);
        for (int n = 0; n < (i < 5 ? 8 : 1); ++n)
            limiter.registerFailedAttempt(addressOf(i));
    }
    QCOMPARE(limiter.trackedClients(), bound);
    // A fresh address is never refused, and its first failure is counted.
    QVERIFY(!limiter.checkLockout("10.9.0.1"));
    limiter.registerFailedAttempt("10.9.0.1");
    // The size is unchanged although an address was added, so another one must have left.
    QCOMPARE(limiter.trackedClients(), bound);
    // The oldest counter not locked out gave way; the lockouts hold.
    for (std::size_t i = 0; i < 5; ++i)
        QVERIFY(limiter.checkLockout(addressOf(i)));
    // Address 5 had one failure, the oldest among those not locked. Had it been kept, seven more
    // would make eight and lock it.
    for (int n = 0; n < 7; ++n)
        limiter.registerFailedAttempt(addressOf(5));
    QVERIFY2(!limiter.checkLockout(addressOf(5)), "it was dropped and counts from 1 again");
    // A recent counter was kept: its eighth failure locks it out.
    for (int n = 0; n < 7; ++n)
        limiter.registerFailedAttempt(addressOf(bound - 1));
    // One failure from the filling loop and seven now make eight, so this counter was not dropped.
    QCOMPARE(limiter.checkLockout(addressOf(bound - 1)).value_or(""), std::string("0:01:00"));
    QCOMPARE(limiter.trackedClients(), bound);
}

// Here each entry is locked out, so none can be given up for a newcomer.
void TestRateLimiter::fullTableKeepsLockouts()
{
    constexpr std::size_t bound = auth::RateLimiter::maxTrackedClients;
    auto now = std::chrono::steady_clock::now();
    auth::RateLimiter limiter([&now] { return now; });
    for (std::size_t i = 0; i < bound; ++i) {
        now += std::chrono::milliseconds(1);
        for (int n = 0; n < 8; ++n)
            limiter.registerFailedAttempt(addressOf(i));
    }
    // Past the bound: addresses beyond it go uncounted, no lockout gives way.
    for (int i = 0; i < 50; ++i) {
        // Eight failures would lock each of these if they were counted, so they put full pressure
        // on the table.
        for (int n = 0; n < 8; ++n)
            limiter.registerFailedAttempt("10.9.0." + std::to_string(i));
    }
    QCOMPARE(limiter.trackedClients(), bound);
    for (std::size_t i = 0; i < bound; ++i)
        QVERIFY2(limiter.checkLockout(addressOf(i)), addressOf(i).c_str());
}

void TestRateLimiter::accountChecksSpaced()
{
    auto now = std::chrono::steady_clock::now();
    auth::RateLimiter limiter([&now] { return now; });
    int checks = 0;
    // Each try from an address of its own: only the account limit holds them.
    int nextAddress = 0;
    // Turns one login try into a status: 200 or 401 from the check, otherwise the status of the
    // exception. A 429 that names no positive wait becomes -1, which matches no expected value.
    auto attempt = [&](bool right) -> int {
        const std::string address = "10.2.0." + std::to_string(nextAddress++);
        try {
            return checkPasswordLimited(address, "admin", limiter,
                                        [&] {
                                            // Counts the checks that really run, which shows that
                                            // a held try does not get as far as the password.
                                            ++checks;
                                            return right;
                                        })
                       ? 200
                       : 401;
        } catch (const HttpError& error) {
            if (error.status() == 429 && error.retryAfter() <= 0)
                return -1;
            return error.status();
        }
    };
    for (int i = 0; i < auth::RateLimiter::accountFreeFailures; ++i)
        QCOMPARE(attempt(false), 401);
    // The next check takes the turn, the ones before the interval is over wait.
    QCOMPARE(attempt(false), 401);
    now += std::chrono::milliseconds(500);
    const int before = checks;
    for (int i = 0; i < 20; ++i)
        QCOMPARE(attempt(false), 429);
    // None of the twenty held tries reached the password check.
    QCOMPARE(checks, before);
    // Another account is not held.
    QVERIFY(checkPasswordLimited("10.3.0.1", "other", limiter, [] { return true; }));
    // The right password once the turn is due; then the account is free again.
    now += auth::RateLimiter::accountCheckInterval;
    // The success clears the account's failures: the two tries that follow at the same moment both
    // reach the check, which a held account would not allow.
    QCOMPARE(attempt(true), 200);
    QCOMPARE(attempt(false), 401);
    QCOMPARE(attempt(false), 401);
    // Failures long past no longer count.
    for (int i = 0; i < auth::RateLimiter::accountFreeFailures; ++i)
        attempt(false);
    // Moves just past the time after which failures are forgotten. The results of the loop above
    // are not compared, since some of its tries may be held.
    now += auth::RateLimiter::accountForgetAfter + std::chrono::seconds(1);
    QCOMPARE(attempt(false), 401);
    QCOMPARE(attempt(false), 401);
}

void TestRateLimiter::waitText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // The cast matters, because QtTest wants the exact type of the column and a plain int would
    // not match.
    QTest::newRow("59 s") << qint64(59) << "0:00:59";
    QTest::newRow("an hour") << qint64(3600) << "1:00:00";
    QTest::newRow("14:59") << qint64(899) << "0:14:59";
    // 36061 = 10 * 3600 + 60 + 1. Hours take as many digits as they need, minutes and seconds take
    // two.
    QTest::newRow("many hours") << qint64(36061) << "10:01:01";
    QTest::newRow("zero") << qint64(0) << "0:00:00";
}

void TestRateLimiter::waitText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(formatWaitTime(seconds)), text);
}

void TestRateLimiter::checkRateLimitThrows()
{
    auth::RateLimiter limiter;
    // Passing means not throwing; an address without failures must get through.
    checkRateLimit("10.0.0.1", limiter);
    for (int i = 0; i < 8; ++i)
        limiter.registerFailedAttempt("10.0.0.1");
    try {
        checkRateLimit("10.0.0.1", limiter);
        QFAIL("not refused");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 429);
        // Real time runs between the eighth failure and this check, so 59 is allowed beside 60.
        // For the same reason the text is compared only up to "0:0", which fits both 0:01:00 and
        // 0:00:59.
        QVERIFY(error.retryAfter() >= 59 && error.retryAfter() <= 60);
        QVERIFY(QByteArray(error.what()).startsWith("Rate limit exceeded, wait 0:0"));
        QVERIFY(QByteArray(error.what()).endsWith(" and try again"));
    }
    // The lockout belongs to the one address, so a different one still passes.
    checkRateLimit("10.0.0.2", limiter);
}

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "tst_ratelimiter.moc"
