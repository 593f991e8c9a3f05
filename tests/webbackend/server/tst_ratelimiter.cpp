#include "httperror.h"
#include "ratelimiter.h"

#include <QtTest>

namespace {

struct Step {
    double at;    // seconds from the start
    char action;  // F: failed login, then the test a login makes; S: success; C: test only
    QString wait; // the wait text the test gives, empty for none
};
using Steps = QList<Step>;

Steps failures(double at, int count, const QString& lastWait = {})
{
    Steps steps;
    for (int i = 0; i < count; ++i)
        steps << Step{at, 'F', i == count - 1 ? lastWait : QString()};
    return steps;
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestRateLimiter : public QObject {
    Q_OBJECT
private slots:
    void timeline_data();
    void timeline();
    void fullTableMakesRoom();
    void fullTableOfLockoutsMakesRoom();
    void waitText_data();
    void waitText();
    void checkRateLimitThrows();
};

void TestRateLimiter::timeline_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::newRow("two lockouts, then a new round")
        << failures(0, 7) +
               Steps{{0, 'F', "0:01:00"}, {0.5, 'C', "0:00:59"}, {59.5, 'C', "0:00:00"},
                     {60.5, 'C', ""},     {61, 'F', "0:15:00"},  {61.5, 'C', "0:14:59"},
                     {962, 'C', ""},      {962, 'F', ""}} +
               failures(962, 6) + Steps{{962, 'F', "0:01:00"}};
    QTest::newRow("success resets")
        << failures(0, 7) + Steps{{1, 'S', ""}} + failures(2, 7) + Steps{{2, 'F', "0:01:00"}};
    QTest::newRow("forgotten after an hour")
        << failures(0, 7) + Steps{{3600, 'C', ""}, {3600.5, 'C', ""}} + failures(3601, 7) +
               Steps{{3601, 'F', "0:01:00"}};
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
    auth::RateLimiter limiter([&now] { return now; });
    const std::string address = "10.0.0.9";
    int index = 0;
    for (const Step& step : steps) {
        now = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(step.at));
        if (step.action == 'F')
            limiter.registerFailedAttempt(address);
        else if (step.action == 'S')
            limiter.resetClient(address);
        const std::optional<std::string> wait = limiter.checkLockout(address);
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
    auto now = std::chrono::steady_clock::now();
    auth::RateLimiter limiter([&now] { return now; });
    // 10.0.1.0 to 10.0.1.4 locked out first, then 95 addresses with one failure each.
    for (int i = 0; i < 100; ++i) {
        now += std::chrono::milliseconds(10);
        for (int n = 0; n < (i < 5 ? 8 : 1); ++n)
            limiter.registerFailedAttempt("10.0.1." + std::to_string(i));
    }
    QCOMPARE(limiter.trackedClients(), std::size_t(100));
    // A fresh address is never refused, and its first failure is counted.
    QVERIFY(!limiter.checkLockout("10.0.2.1"));
    limiter.registerFailedAttempt("10.0.2.1");
    QCOMPARE(limiter.trackedClients(), std::size_t(100));
    // The oldest counter not locked out gave way; the lockouts hold.
    for (int i = 0; i < 5; ++i)
        QVERIFY(limiter.checkLockout("10.0.1." + std::to_string(i)));
    for (int n = 0; n < 7; ++n)
        limiter.registerFailedAttempt("10.0.1.5");
    QVERIFY2(!limiter.checkLockout("10.0.1.5"), "10.0.1.5 was dropped and counts from 1 again");
    // A recent counter was kept: its eighth failure locks it out.
    for (int n = 0; n < 7; ++n)
        limiter.registerFailedAttempt("10.0.1.99");
    QCOMPARE(limiter.checkLockout("10.0.1.99").value_or(""), std::string("0:01:00"));
    QCOMPARE(limiter.trackedClients(), std::size_t(100));
}

void TestRateLimiter::fullTableOfLockoutsMakesRoom()
{
    auto now = std::chrono::steady_clock::now();
    auth::RateLimiter limiter([&now] { return now; });
    for (int i = 0; i < 100; ++i) {
        now += std::chrono::milliseconds(10);
        for (int n = 0; n < 8; ++n)
            limiter.registerFailedAttempt("10.0.1." + std::to_string(i));
    }
    QVERIFY(!limiter.checkLockout("10.0.2.1"));
    limiter.registerFailedAttempt("10.0.2.1");
    // The lockout that ends first gave way.
    QVERIFY(!limiter.checkLockout("10.0.1.0"));
    QVERIFY(limiter.checkLockout("10.0.1.1"));
    QCOMPARE(limiter.trackedClients(), std::size_t(100));
}

void TestRateLimiter::waitText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("59 s") << qint64(59) << "0:00:59";
    QTest::newRow("an hour") << qint64(3600) << "1:00:00";
    QTest::newRow("14:59") << qint64(899) << "0:14:59";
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
    checkRateLimit("10.0.0.1", limiter);
    for (int i = 0; i < 8; ++i)
        limiter.registerFailedAttempt("10.0.0.1");
    try {
        checkRateLimit("10.0.0.1", limiter);
        QFAIL("not refused");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 429);
        QVERIFY(QByteArray(error.what()).startsWith("Rate limit exceeded, wait 0:0"));
        QVERIFY(QByteArray(error.what()).endsWith(" and try again"));
    }
    checkRateLimit("10.0.0.2", limiter);
}

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "tst_ratelimiter.moc"
