#include "fileutils.h"
#include "httperror.h"
#include "requestcontext.h"
#include "webtestsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

#include <future>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray sha(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

constexpr std::int32_t uploadLimit = 64 * 1024;

class UploadController : public ApiController {
public:
    UploadController()
    {
        addEndpoint("upload", "POST", "/test/upload", [](RequestContext& request) {
            checkUploadSize(request, uploadLimit);
            const std::string path = saveMultipartToTempFile(request, "upload", uploadLimit);
            const QByteArray data = readBytes(QString::fromStdString(path));
            removeFile(path);
            request.answerText(200, sha(data).toStdString());
        });
    }
};

} // namespace

class TestFileUtils : public QObject {
    Q_OBJECT
private slots:
    void init();
    void copyIsByteForByte();
    void copyKeepsOwnerAndGroup_data();
    void copyKeepsOwnerAndGroup();
    void copyFailures_data();
    void copyFailures();
    void interruptedCopiesLeaveWholeFiles();
    void uploadSize_data();
    void uploadSize();
    void groupAndMode_data();
    void groupAndMode();
    void removeMissingFileLogsNothing();
    void uploads_data();
    void uploads();
    void parallelUploads();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QStringList leftTemporaryFiles() const;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileUtils::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("VT_ROOT", m_dir->path().toUtf8());
    QDir(m_dir->path()).mkpath(QStringLiteral("tmp"));
}

QStringList TestFileUtils::leftTemporaryFiles() const
{
    return QDir(m_dir->filePath(QStringLiteral("tmp")))
        .entryList({QStringLiteral("tmpfile_*")}, QDir::Files | QDir::Hidden);
}

void TestFileUtils::copyIsByteForByte()
{
    QByteArray binary("\x00\x01\xff\n\r\n", 6);
    binary += QByteArray(100000, '\0') + "no final line end";
    QVERIFY(writeBytes(path("source"), binary));
    QVERIFY(writeBytes(path("destination"), "old content\n"));
    QVERIFY(::chmod(path("destination").toLocal8Bit().constData(), 0640) == 0);
    copyFile(path("source").toStdString(), path("destination").toStdString());
    QCOMPARE(readBytes(path("destination")), binary);
    struct stat status;
    QVERIFY(::stat(path("destination").toLocal8Bit().constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    // Nothing of the replacement is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"destination", "source"}));
}

void TestFileUtils::copyKeepsOwnerAndGroup_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expectedMode");
    // A settings file of the other daemon: its owner and group stay, the mode is the one asked
    // for or the old one.
    QTest::newRow("mode kept") << -1 << 0640;
    QTest::newRow("shared settings mode") << 0660 << 0660;
    QTest::newRow("password file mode") << 0600 << 0600;
}

void TestFileUtils::copyKeepsOwnerAndGroup()
{
    QFETCH(int, mode);
    QFETCH(int, expectedMode);
    if (::geteuid() != 0)
        QSKIP("Only root can hand a file to another user");
    QVERIFY(writeBytes(path("source"), "new\n"));
    QVERIFY(writeBytes(path("destination"), "old\n"));
    const QByteArray destination = path("destination").toLocal8Bit();
    QCOMPARE(::chown(destination.constData(), 4321, 4322), 0);
    QCOMPARE(::chmod(destination.constData(), 0640), 0);
    copyFile(path("source").toStdString(), path("destination").toStdString(),
             mode < 0 ? std::nullopt : std::optional<mode_t>(mode_t(mode)));
    QCOMPARE(readBytes(path("destination")), QByteArray("new\n"));
    struct stat status {};
    QCOMPARE(::stat(destination.constData(), &status), 0);
    QCOMPARE(status.st_uid, uid_t(4321));
    QCOMPARE(status.st_gid, gid_t(4322));
    QCOMPARE(int(status.st_mode & 07777), expectedMode);
}

void TestFileUtils::copyFailures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing source") << "missing"
                                    << "destination"
                                    << "Failed to open source file";
    QTest::newRow("destination folder missing") << "source"
                                                << "no/such/folder/destination"
                                                << "Failed to open destination file";
}

void TestFileUtils::copyFailures()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, message);
    QVERIFY(writeBytes(path("source"), "new"));
    QVERIFY(writeBytes(path("destination"), "old"));
    try {
        copyFile(path(source).toStdString(), path(destination).toStdString());
        QFAIL("no error");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    QCOMPARE(readBytes(path("destination")), QByteArray("old"));
}

void TestFileUtils::interruptedCopiesLeaveWholeFiles()
{
    const QByteArray first(512 * 1024, 'a');
    const QByteArray second(700 * 1024, 'b');
    QVERIFY(writeBytes(path("first"), first));
    QVERIFY(writeBytes(path("second"), second));
    QVERIFY(writeBytes(path("destination"), first));
    const std::string a = path("first").toStdString();
    const std::string b = path("second").toStdString();
    const std::string destination = path("destination").toStdString();
    for (int round = 0; round < 50; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                copyFile(i % 2 ? a : b, destination);
        }
        ::usleep(QRandomGenerator::global()->bounded(1000, 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray result = readBytes(path("destination"));
        QVERIFY2(result == first || result == second, qPrintable(QString::number(round)));
    }
}

void TestFileUtils::uploadSize_data()
{
    QTest::addColumn<QString>("contentLength");
    QTest::addColumn<bool>("refused");
    QTest::newRow("below") << "65535" << false;
    QTest::newRow("at the limit") << "65536" << true;
    QTest::newRow("far above") << "99999999999" << true;
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("not a number") << "abc" << false;
    QTest::newRow("number and rest") << "70000x" << false;
}

void TestFileUtils::uploadSize()
{
    QFETCH(QString, contentLength);
    QFETCH(bool, refused);
    httplib::Request request;
    httplib::Response response;
    if (!contentLength.isNull())
        request.set_header("content-length", contentLength.toStdString());
    RequestContext context(request, response, nullptr);
    try {
        checkUploadSize(context, 65536);
        QVERIFY(!refused);
    } catch (const HttpError& error) {
        QVERIFY(refused);
        QCOMPARE(error.status(), 400);
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("File is too large"));
    }
}

void TestFileUtils::groupAndMode_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("groupChanged");
    QTest::addColumn<bool>("modeChanged");
    QTest::addColumn<QString>("logLine");
    const QString ownGroup = QString::fromLocal8Bit(getgrgid(getgid())->gr_name);
    QTest::newRow("missing file") << "missing" << ownGroup << false << false
                                  << "<3>[changeGroupOwnership] File %1 does not exist.";
    QTest::newRow("unknown group") << "file"
                                   << "no-such-group-here" << false << true
                                   << "<3>[changeGroupOwnership] Group no-such-group-here not "
                                      "found.";
    QTest::newRow("own group") << "file" << ownGroup << true << true << QString();
}

void TestFileUtils::groupAndMode()
{
    QFETCH(QString, file);
    QFETCH(QString, group);
    QFETCH(bool, groupChanged);
    QFETCH(bool, modeChanged);
    QFETCH(QString, logLine);
    QVERIFY(writeBytes(path("file"), "x"));
    LogCapture log;
    const std::string target = path(file).toStdString();
    QCOMPARE(changeGroupOwnership(target, group.toStdString()), groupChanged);
    QCOMPARE(changeFilePermissions(target, 0770), modeChanged);
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine.arg(path(file))), qPrintable(log.lines().join('\n')));
    if (!modeChanged) {
        QVERIFY(log.contains(
            QStringLiteral("<3>[changeFilePermissions] File %1 does not exist.").arg(path(file))));
    } else {
        struct stat status;
        QVERIFY(::stat(target.c_str(), &status) == 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0770));
    }
}

void TestFileUtils::removeMissingFileLogsNothing()
{
    LogCapture log;
    removeFile(path("missing").toStdString());
    QVERIFY(writeBytes(path("present"), "x"));
    removeFile(path("present").toStdString());
    QVERIFY(!QFile::exists(path("present")));
    QVERIFY(log.lines().isEmpty());
}

void TestFileUtils::uploads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QByteArray binary = QByteArray("\0\1\2", 3) + QByteArray(5000, '\0') + "end";
    QTest::newRow("binary under the limit")
        << binary << QStringList{"-F", "upload=@FILE"} << 200 << QString();
    QTest::newRow("announced over the limit")
        << QByteArray(100 * 1024, 'x') << QStringList{"-F", "upload=@FILE"} << 400
        << "File is too large";
    QTest::newRow("chunked over the limit")
        << QByteArray(100 * 1024, 'x')
        << QStringList{"-H", "Transfer-Encoding: chunked", "-F", "upload=@FILE"} << 400
        << "File is too large";
    QTest::newRow("chunked under the limit")
        << QByteArray(60 * 1024, 'y')
        << QStringList{"-H", "Transfer-Encoding: chunked", "-F", "upload=@FILE"} << 200
        << QString();
    QTest::newRow("wrong part name")
        << QByteArray("data") << QStringList{"-F", "file=@FILE"} << 400 << "upload is null";
    QTest::newRow("not multipart")
        << QByteArray("data") << QStringList{"--data-binary", "@FILE"} << 400 << "upload is null";
}

void TestFileUtils::uploads()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, message);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<UploadController>());
    TestServer server(router);
    QVERIFY(server.start());
    QVERIFY(writeBytes(path("payload"), content));
    options.replaceInStrings(QStringLiteral("FILE"), path("payload"));
    const CurlAnswer answer = curl(options + QStringList{server.url("/test/upload")});
    QCOMPARE(answer.status, status);
    if (status == 200)
        QCOMPARE(answer.body, sha(content));
    else
        QVERIFY2(answer.body.endsWith("message=" + message.toUtf8() + "\n"),
                 answer.body.constData());
    QCOMPARE(leftTemporaryFiles(), QStringList());
}

void TestFileUtils::parallelUploads()
{
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<UploadController>());
    TestServer server(router);
    QVERIFY(server.start());
    QVERIFY(writeBytes(path("one"), QByteArray(50000, '1')));
    QVERIFY(writeBytes(path("two"), QByteArray(40000, '2')));
    auto upload = [&](const QString& file) {
        return std::async(std::launch::async, [&, file] {
            return curl({"-F", "upload=@" + path(file), server.url("/test/upload")});
        });
    };
    auto one = upload("one");
    auto two = upload("two");
    QCOMPARE(one.get().body, sha(QByteArray(50000, '1')));
    QCOMPARE(two.get().body, sha(QByteArray(40000, '2')));
    QCOMPARE(leftTemporaryFiles(), QStringList());
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
