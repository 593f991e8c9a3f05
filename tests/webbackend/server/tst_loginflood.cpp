#include "kestrandrun.h"
#include "testbus.h"
#include "webapptestsupport.h"
#include "webtestsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr TestUser Admin{"admin", "right-Password-1"};
constexpr int addresses = 100;

} // namespace

// Guessing one account's password from many addresses: the checks slow to a trickle, and the
// right password still logs in once its turn comes.
class TestLoginFlood : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void guessesFromManyAddresses();

private:
    // One round: a wrong password from each address at once; the status codes seen.
    QList<int> _round();
    QString _writeBody(const QString& name, const char* password);

    TestBus m_bus;
    QTemporaryDir m_root;
    KestrandRun m_kestrand;
    QString m_url;
    QString m_wrong;
    QString m_right;
};

void TestLoginFlood::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(
        writeUsersFile(m_root.filePath(QStringLiteral("mnt/data/etc/zadevivezava.auth")), {Admin}));
    QString error;
    QVERIFY2(m_kestrand.start(m_root.path(), QStringLiteral("127.0.0.1"), &error),
             qPrintable(error));
    m_url = QStringLiteral("https://127.0.0.1:%1/api/status/login").arg(m_kestrand.httpsPort());
    m_wrong = _writeBody(QStringLiteral("wrong.json"), "guess");
    m_right = _writeBody(QStringLiteral("right.json"), Admin.password);
}

void TestLoginFlood::cleanupTestCase()
{
    m_kestrand.stop();
}

QString TestLoginFlood::_writeBody(const QString& name, const char* password)
{
    const QString path = m_root.filePath(name);
    writeBytes(path, QStringLiteral(R"({"username":"%1","password":"%2"})")
                         .arg(QLatin1String(Admin.name), QLatin1String(password))
                         .toUtf8());
    return path;
}

QList<int> TestLoginFlood::_round()
{
    QStringList arguments{"--parallel", "--parallel-max", "50"};
    for (int i = 0; i < addresses; ++i) {
        // --next starts each transfer's options afresh.
        if (i > 0)
            arguments << "--next";
        arguments << "-sk"
                  << "--max-time"
                  << "10"
                  << "-o"
                  << "/dev/null"
                  << "-w"
                  << "%{http_code}\\n"
                  << "--interface" << QStringLiteral("127.0.1.%1").arg(i + 1) << "--data-binary"
                  << "@" + m_wrong << m_url;
    }
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    process.waitForFinished(30000);
    QList<int> codes;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            codes << line.toInt();
    }
    return codes;
}

void TestLoginFlood::guessesFromManyAddresses()
{
    QMap<int, int> seen;
    QElapsedTimer attack;
    attack.start();
    int rounds = 0;
    while (attack.elapsed() < 20000) {
        const QList<int> codes = _round();
        QCOMPARE(codes.size(), addresses);
        for (int code : codes)
            ++seen[code];
        ++rounds;
    }
    // 401 is a password checked and refused.
    qInfo("%d rounds of %d addresses in %lld ms: %d passwords checked, %d refused with 429", rounds,
          addresses, attack.elapsed(), seen.value(401), seen.value(429));
    for (auto code = seen.cbegin(); code != seen.cend(); ++code)
        qInfo("status %d: %d", code.key(), code.value());
    QCOMPARE(seen.value(200), 0);
    QVERIFY2(seen.value(401) <= 40, qPrintable(QString::number(seen.value(401))));
    QVERIFY(seen.value(429) > 0);
    QCOMPARE(seen.value(401) + seen.value(429), rounds * addresses);

    const CurlAnswer refused =
        curl({"--interface", "127.0.2.1", "--data-binary", "@" + m_wrong, m_url});
    if (refused.status == 429)
        QVERIFY(refused.headers.value(QStringLiteral("retry-after")).toInt() > 0);

    // The right password from a fresh address, once the account's turn comes.
    QElapsedTimer turn;
    turn.start();
    int status = 0;
    while (turn.elapsed() < 10000) {
        status = curl({"--interface", "127.0.2.2", "--data-binary", "@" + m_right, m_url}).status;
        if (status != 429)
            break;
        QTest::qWait(100);
    }
    qInfo("the right password logged in after %lld ms", turn.elapsed());
    QCOMPARE(status, 200);
    QVERIFY(turn.elapsed() < 3000);
}

QTEST_GUILESS_MAIN(TestLoginFlood)
#include "tst_loginflood.moc"
