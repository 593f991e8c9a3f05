#include "authfilehandler.h"
#include "busnames.h"
#include "filesystemsync.h"
#include "httperror.h"
#include "standin.h"
#include "testbus.h"
#include "webbus.h"

#include "webtestsupport.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using auth::AuthFileHandler;
using HashType = AuthFileHandler::HashType;
Q_DECLARE_METATYPE(HashType)

namespace {

class CountingSync : public FileSystemSync {
public:
    void syncFileSystem() override { ++calls; }
    std::atomic<int> calls{0};
};

QByteArray openssl(const QString& digest, const QByteArray& input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), digest, QStringLiteral("-r")});
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(10000);
    return process.readAllStandardOutput().split(' ').value(0);
}

QByteArray line(const char* user, const char* password, const char* flags, HashType type)
{
    const std::string digest = *AuthFileHandler::hashPassword(user, password, type);
    return QByteArray(user) + ", " + QByteArray::fromStdString(digest) + ", " + flags + ", " +
           QByteArray::fromStdString(AuthFileHandler::hashTypeToString(type)) + "\n";
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

class TestAuthFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void parse_data();
    void parse();
    void digestsMatchOpenssl_data();
    void digestsMatchOpenssl();
    void verify();
    void policy_data();
    void policy();
    void changeRewritesAsSha512();
    void failedWriteKeepsOldPassword();
    void interruptedChangesLeaveWholeFile();
    void restore_data();
    void restore();
    void lookupsDuringChanges();
    void syncOnSystemManager();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<AuthFileHandler> handler(std::shared_ptr<FileSystemSync> sync = nullptr);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<CountingSync> m_sync;
};

void TestAuthFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_sync = std::make_shared<CountingSync>();
    QDir(m_dir->path()).mkpath(QStringLiteral("live"));
    writeBytes(path("live/auth"), line("user", "password1", "0, 0", HashType::MD5) +
                                      line("oem", "Secret-Pass-1", "1, 0", HashType::SHA512) +
                                      line("prod", "prodpass1", "0, 0", HashType::MD5));
}

std::unique_ptr<AuthFileHandler> TestAuthFile::handler(std::shared_ptr<FileSystemSync> sync)
{
    return std::make_unique<AuthFileHandler>(path("live/auth").toStdString(),
                                             path("factory").toStdString(),
                                             path("readonly").toStdString(), sync ? sync : m_sync);
}

void TestAuthFile::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<bool>("oem");
    QTest::addColumn<bool>("cs");
    QTest::addColumn<HashType>("type");
    QTest::addColumn<int>("records");
    QTest::newRow("five fields") << QByteArray("u, d, 1, 1, SHA512\n") << "u"
                                 << "d" << true << true << HashType::SHA512 << 1;
    QTest::newRow("no type field") << QByteArray("u,d,1,0") << "u"
                                   << "d" << true << false << HashType::MD5 << 1;
    QTest::newRow("three fields") << QByteArray("u,d,1\n") << QString() << "" << false << false
                                  << HashType::MD5 << 0;
    QTest::newRow("comma before the end")
        << QByteArray("u,d,1,\n") << QString() << "" << false << false << HashType::MD5 << 0;
    QTest::newRow("CR, five fields") << QByteArray("u,d,0,0,MD5\r\n") << "u"
                                     << "d" << false << false << HashType::UNKNOWN << 1;
    QTest::newRow("CR, four fields") << QByteArray("u,d,0,1\r\n") << "u"
                                     << "d" << false << false << HashType::MD5 << 1;
    QTest::newRow("comment") << QByteArray("#u,d,1,1\n\n") << QString() << "" << false << false
                             << HashType::MD5 << 0;
    QTest::newRow("blank then hash") << QByteArray(" #u,d,1,1\n") << "#u"
                                     << "d" << true << true << HashType::MD5 << 1;
    QTest::newRow("true is no flag") << QByteArray("u,d,true,1\n") << "u"
                                     << "d" << false << true << HashType::MD5 << 1;
    QTest::newRow("blank before a comma stays") << QByteArray("u ,d,1,0\n") << "u "
                                                << "d" << true << false << HashType::MD5 << 1;
    QTest::newRow("type case") << QByteArray("u,d,0,0,sha512\n") << "u"
                               << "d" << false << false << HashType::UNKNOWN << 1;
    QTest::newRow("after a fifth comma") << QByteArray("u,d,0,0,SHA512,x,y\n") << "u"
                                         << "d" << false << false << HashType::SHA512 << 1;
    QTest::newRow("duplicate users, first found")
        << QByteArray("u,first,0,0\nu,second,1,1\n") << "u"
        << "first" << false << false << HashType::MD5 << 2;
}

void TestAuthFile::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, user);
    QFETCH(QString, hash);
    QFETCH(bool, oem);
    QFETCH(bool, cs);
    QFETCH(HashType, type);
    QFETCH(int, records);
    QVERIFY(writeBytes(path("live/auth"), text));
    const auto handled = handler();
    QCOMPARE(int(AuthFileHandler::parse(text.toStdString()).size()), records);
    if (user.isNull())
        return;
    const auto record = handled->findUser(user.toStdString());
    QVERIFY(record);
    QCOMPARE(QString::fromStdString(record->hash), hash);
    QCOMPARE(record->oem, oem);
    QCOMPARE(record->cs, cs);
    QCOMPARE(record->hashType, type);
}

void TestAuthFile::digestsMatchOpenssl_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("short") << QByteArray("user:realm:pw");
    QTest::newRow("symbols") << QByteArray("a b:c:\xc3\xa4\x01:x");
}

void TestAuthFile::digestsMatchOpenssl()
{
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(md5Hex(text.toStdString())), openssl("-md5", text));
    QCOMPARE(QByteArray::fromStdString(sha512Hex(text.toStdString())), openssl("-sha512", text));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, md5Hex(""));
}

void TestAuthFile::verify()
{
    QVERIFY(writeBytes(path("live/auth"),
                       line("u", "pw", "0, 0", HashType::MD5) + "x, " +
                           QByteArray::fromStdString(
                               md5Hex(std::string("x:") + AuthFileHandler::realm() + ":pw")) +
                           ", 0, 0, UNKNOWN\n"));
    const auto handled = handler();
    QVERIFY(handled->verifyPassword("u", "pw"));
    QVERIFY(!handled->verifyPassword("u", "pW"));
    QVERIFY(!handled->verifyPassword("U", "pw"));
    QVERIFY(!handled->verifyPassword("nobody", "pw"));
    // An unknown type never matches, whatever the digest.
    QVERIFY(!handled->verifyPassword("x", "pw"));
    QCOMPARE(handled->changePassword("x", "pw", "longenough1").value_or(""),
             std::string("Wrong password"));
}

void TestAuthFile::policy_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("result");
    const QString accepted;
    QTest::newRow("plain, eight digits") << "user"
                                         << "password1"
                                         << "12345678" << accepted;
    QTest::newRow("plain, seven") << "user"
                                  << "password1"
                                  << "1234567"
                                  << "Invalid new password";
    QTest::newRow("flagged, strong") << "oem"
                                     << "Secret-Pass-1"
                                     << "Abcdefghijk1" << accepted;
    QTest::newRow("flagged, lower case and digits") << "oem"
                                                    << "Secret-Pass-1"
                                                    << "abcdefghijk1"
                                                    << "Invalid new password";
    QTest::newRow("flagged, upper case and digits") << "oem"
                                                    << "Secret-Pass-1"
                                                    << "ABCDEFGHIJK1"
                                                    << "Invalid new password";
    QTest::newRow("flagged, letters only") << "oem"
                                           << "Secret-Pass-1"
                                           << "Abcdefghijkl"
                                           << "Invalid new password";
    QTest::newRow("flagged, eleven") << "oem"
                                     << "Secret-Pass-1"
                                     << "Abcdefghij1"
                                     << "Invalid new password";
    QTest::newRow("wrong old") << "user"
                               << "password2"
                               << "12345678"
                               << "Wrong password";
    QTest::newRow("unknown user") << "who"
                                  << "x"
                                  << "12345678"
                                  << "User not found";
}

void TestAuthFile::policy()
{
    QFETCH(QString, user);
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, result);
    const auto handled = handler();
    const auto outcome = handled->changePassword(user.toStdString(), oldPassword.toStdString(),
                                                 newPassword.toStdString());
    QCOMPARE(QString::fromStdString(outcome.value_or("")), result.isNull() ? QString("") : result);
    QCOMPARE(handled->verifyPassword(user.toStdString(), newPassword.toStdString()),
             result.isNull());
}

void TestAuthFile::changeRewritesAsSha512()
{
    const auto handled = handler();
    QVERIFY(handled->findUser("prod"));
    QVERIFY(!handled->changePassword("user", "password1", "newpassword").has_value());
    QCOMPARE(m_sync->calls.load(), 1);
    const QList<QByteArray> lines = readBytes(path("live/auth")).split('\n');
    QCOMPARE(lines.size(), 3); // two users and the final line end; "prod" is gone
    const QList<QByteArray> fields = lines.at(0).split(',');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields.at(0), QByteArray("user"));
    QCOMPARE(fields.at(1).trimmed().size(), 128);
    QCOMPARE(fields.at(4), QByteArray(" SHA512"));
    QVERIFY(lines.at(1).startsWith("oem, "));
    QVERIFY(!handled->findUser("prod"));
    QVERIFY(handled->verifyPassword("user", "newpassword"));
    QVERIFY(!handled->verifyPassword("user", "password1"));
    QCOMPARE(modeOf(path("live/auth")), mode_t(0600));
}

void TestAuthFile::failedWriteKeepsOldPassword()
{
    const QByteArray before = readBytes(path("live/auth"));
    const auto handled = handler();
    // The live folder turns into a file: nothing can be written below it, even as root.
    QVERIFY(QDir(m_dir->path()).rename(QStringLiteral("live"), QStringLiteral("kept")));
    QVERIFY(writeBytes(path("live"), "not a folder"));
    QCOMPARE(handled->changePassword("user", "password1", "newpassword").value_or(""),
             std::string("Failed to write password file"));
    QVERIFY(handled->verifyPassword("user", "password1"));
    QVERIFY(!handled->verifyPassword("user", "newpassword"));
    QCOMPARE(readBytes(path("kept/auth")), before);
    QCOMPARE(m_sync->calls.load(), 0);
}

void TestAuthFile::interruptedChangesLeaveWholeFile()
{
    const auto handled = handler();
    for (int round = 0; round < 100; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Alternates between two passwords; each change rewrites the file.
            auto own = handler();
            std::string current =
                own->verifyPassword("user", "password1") ? "password1" : "password2";
            for (;;) {
                const std::string next = current == "password1" ? "password2" : "password1";
                if (!own->changePassword("user", current, next))
                    current = next;
            }
        }
        ::usleep(QRandomGenerator::global()->bounded(200, 5000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray text = readBytes(path("live/auth"));
        const auto records = AuthFileHandler::parse(text.toStdString());
        QVERIFY2(records.size() == 2 || records.size() == 3, qPrintable(QString::number(round)));
        QVERIFY(text.endsWith('\n'));
        // Three records: no change has finished yet, the seeded file is untouched.
        if (records.size() == 2)
            QCOMPARE(modeOf(path("live/auth")), mode_t(0600));
        handled->reload();
        QVERIFY(handled->verifyPassword("user", "password1") ||
                handled->verifyPassword("user", "password2"));
    }
}

void TestAuthFile::restore_data()
{
    QTest::addColumn<bool>("factory");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("password");
    QTest::newRow("factory copy") << true << true << QString() << "factory1";
    QTest::newRow("read-only copy") << false << true << QString() << "readonly1";
    QTest::newRow("neither") << false << false
                             << "Failed to restore passwords: Failed to open source file"
                             << "password1";
}

void TestAuthFile::restore()
{
    QFETCH(bool, factory);
    QFETCH(bool, readOnly);
    QFETCH(QString, result);
    QFETCH(QString, password);
    if (factory)
        QVERIFY(writeBytes(path("factory"), line("user", "factory1", "0, 0", HashType::MD5)));
    if (readOnly)
        QVERIFY(writeBytes(path("readonly"), line("user", "readonly1", "0, 0", HashType::MD5)));
    const auto handled = handler();
    const auto outcome = handled->restoreFactoryPassword();
    QCOMPARE(QString::fromStdString(outcome.value_or("")), result.isNull() ? QString("") : result);
    QVERIFY(handled->verifyPassword("user", password.toStdString()));
    if (result.isNull()) {
        QCOMPARE(modeOf(path("live/auth")), mode_t(0600));
        QCOMPARE(m_sync->calls.load(), 1);
    }
}

void TestAuthFile::lookupsDuringChanges()
{
    const auto handled = handler();
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto record = handled->findUser("oem");
                if (!record || record->user != "oem" || !record->oem)
                    ++failures;
                if (!handled->verifyPassword("oem", "Secret-Pass-1"))
                    ++failures;
            }
        });
    }
    std::string current = "password1";
    for (int i = 0; i < 50; ++i) {
        const std::string next = "password-" + std::to_string(i);
        QVERIFY(!handled->changePassword("user", current, next).has_value());
        current = next;
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    QCOMPARE(failures.load(), 0);
}

void TestAuthFile::syncOnSystemManager()
{
    TestBus bus;
    QVERIFY(bus.start());
    WebBus::setCallTimeoutMs(500);
    const auto handled = handler(std::make_shared<SystemManagerSync>());

    // Without the system manager the change stands, the caller gets 500.
    try {
        handled->changePassword("user", "password1", "password2");
        QFAIL("no error");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 500);
        QCOMPARE(QByteArray(error.what()), QByteArray("DBus error"));
    }
    QVERIFY(handled->verifyPassword("user", "password2"));

    StandIn sysmanager(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(sysmanager.start(), qPrintable(sysmanager.errorOutput()));
    QVERIFY(succeeded(sysmanager.control().ClearCalls()));
    QVERIFY(!handled->changePassword("user", "password2", "password3").has_value());
    QCOMPARE(sysmanager.control().Calls().value(),
             QStringList{QStringLiteral("com.orvex.System.SyncFileSystem()")});

    // A hung system manager holds the caller no longer than the bus time-out.
    QVERIFY(succeeded(sysmanager.control().SetHung(true)));
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(HttpError, handled->changePassword("user", "password3", "password4"));
    QVERIFY(timer.elapsed() < 3000);
}

QTEST_GUILESS_MAIN(TestAuthFile)
#include "tst_authfile.moc"
