/*
 * Checks the lookup of MIME types, the comparison that orders its table, and the serving of files
 * from one folder. The traversal test goes the whole way: curl asks a test server, the router
 * calls the controller below, and Statics either opens the file or throws, which becomes a 404.
 * Its temporary folder holds a file beside the served one, and links that lead both in and out.
 * The other tests call the functions directly.
 */
#include "mimetypes.h"
#include "requestcontext.h"
#include "statics.h"
#include "webtestsupport.h"

#include <QDir>
#include <QtTest>

namespace {

// Serves every GET path from the folder, as the static-file endpoint will.
class StaticTestController : public ApiController {
public:
    explicit StaticTestController(const std::string& folder)
        : m_statics(folder, true)
    {
        // The handler captures this and uses m_statics, so the controller has to outlive its
        // requests; the test hands it to the router as a shared_ptr.
        addEndpoint("files", "GET", "/*", [this](RequestContext& request) {
            std::shared_ptr<Statics::ReadCallback> file;
            try {
                // Drops the leading '/', since Statics takes names relative to its folder.
                // "/js/app.js" becomes "js/app.js", but "//etc/passwd" still starts with a slash
                // and has to be refused.
                file = m_statics.getFileStream(request.path().substr(1));
            } catch (const std::runtime_error&) {
                // Whatever the reason for the refusal, the answer is the same 404, so it does not
                // tell whether a file outside the folder exists.
                request.answerText(404, "missing");
                return;
            }
            // The type comes from the requested path and the length from the opened file. The
            // callback holds a shared_ptr to the file, which keeps it open until the answer has
            // been sent.
            request.answerStream(
                200, getMimeType(request.path()), file->size(),
                [file](char* buffer, std::size_t count) { return file->read(buffer, count); });
        });
    }

private:
    Statics m_statics;
};

} // namespace

class TestStatics : public QObject {
    Q_OBJECT
private slots:
    void tableIsSortedAndSearchable();
    void mimeType_data();
    void mimeType();
    void mimeExtension_data();
    void mimeExtension();
    void compare_data();
    void compare();
    void folder();
    void traversal_data();
    void traversal();
};

void TestStatics::tableIsSortedAndSearchable()
{
    // Fixes the number of rows, so adding or removing one means changing this figure too.
    QCOMPARE(mimeTableSize(), 349);
    for (int i = 0; i < mimeTableSize(); ++i) {
        const auto [extension, type] = mimeTableRow(i);
        // Below zero and not merely at most zero: the order is strict, so no extension appears
        // twice, not even in another case.
        if (i > 0)
            QVERIFY2(compareIgnoreCase(mimeTableRow(i - 1).first, extension) < 0,
                     extension.c_str());
        // Looks up each row through the public function, which covers each position of the table.
        QCOMPARE(QString::fromStdString(getMimeType("name." + extension)),
                 QString::fromStdString(type));
    }
}

void TestStatics::mimeType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::newRow("html") << "index.html"
                          << "text/html";
    QTest::newRow("upper case") << "APP.JS"
                                << "application/javascript";
    // The part after the last dot counts, so this is "gz" and not "js.gz".
    QTest::newRow("gz") << "bundle.js.gz"
                        << "application/gzip";
    QTest::newRow("ico") << "favicon.ico"
                         << "text/plain";
    QTest::newRow("no dot") << "README"
                            << "text/plain";
    // A name without a dot is looked up as a whole: "manifest" is a row of the table, while
    // "README" gets text/plain.
    QTest::newRow("manifest, no dot") << "manifest"
                                      << "text/cache-manifest";
    QTest::newRow("tar") << "archive.tar"
                         << "text/plain";
    QTest::newRow("WOFF2") << "font.WOFF2"
                           << "font/woff2";
    // The star is an ordinary character of the extension, not a wildcard. "*mp3" and "mp3" are
    // separate rows with different types.
    QTest::newRow("star row") << "a.*mp3"
                              << "audio/mp3";
    QTest::newRow("mp3") << "a.mp3"
                         << "audio/mpeg";
    QTest::newRow("css") << "/css/app.css"
                         << "text/css";
    QTest::newRow("svg") << "logo.svg"
                         << "image/svg+xml";
    QTest::newRow("ts") << "x.ts"
                        << "video/mp2t";
    // The first and last rows are the ends of the sorted table, where a search with a wrong bound
    // would miss.
    QTest::newRow("first row") << "x.*3gpp"
                               << "audio/3gpp";
    QTest::newRow("last row") << "x.zip"
                              << "application/zip";
}

void TestStatics::mimeType()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QCOMPARE(QString::fromStdString(getMimeType(name.toStdString())), type);
}

void TestStatics::mimeExtension_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("extension");
    // skip passes over that many matching rows in table order. text/plain has eight extensions, so
    // 0 gives "conf", 7 gives "txt" and 8 finds nothing.
    QTest::newRow("first") << "text/plain" << 0 << "conf";
    QTest::newRow("second") << "text/plain" << 1 << "def";
    QTest::newRow("eighth") << "text/plain" << 7 << "txt";
    QTest::newRow("none left") << "text/plain" << 8 << QString();
    QTest::newRow("any case") << "TEXT/HTML" << 0 << "htm";
    QTest::newRow("unknown") << "x/y" << 0 << QString();
}

void TestStatics::mimeExtension()
{
    QFETCH(QString, type);
    QFETCH(int, skip);
    QFETCH(QString, extension);
    const auto found = getMimeExtension(type.toStdString(), skip);
    // A null extension in the row stands for no result.
    QCOMPARE(found.has_value(), !extension.isNull());
    if (found)
        QCOMPARE(QString::fromStdString(*found), extension);
}

void TestStatics::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    // The results are compared as exact numbers, so the function has to return -1, 0 or 1, not
    // just the right sign.
    QTest::newRow("equal") << "js"
                           << "js" << 0;
    QTest::newRow("case") << "JS"
                          << "js" << 0;
    // The comparison ignores bit 0x20 on all characters, not only on letters: '@' is 0x40 and '`'
    // is 0x60, so they count as equal.
    QTest::newRow("bit 0x20 on any character") << "@"
                                               << "`" << 0;
    QTest::newRow("smaller") << "css"
                             << "csv" << -1;
    QTest::newRow("larger") << "csv"
                            << "css" << 1;
    // If one text is the start of the other, the shorter one comes first.
    QTest::newRow("prefix") << "jp"
                            << "jpg" << -1;
    QTest::newRow("longer") << "jpg2"
                            << "jpg" << 1;
    // '*' (0x2a) sorts before the digits, which puts the star rows at the top of the table.
    QTest::newRow("star first") << "*xml"
                                << "3g2" << -1;
}

void TestStatics::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(compareIgnoreCase(a.toStdString(), b.toStdString()), result);
}

void TestStatics::folder()
{
    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.filePath("www/index.html"), "<html>"));
    // An empty folder name is refused on construction.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Statics("", true));
    // resDir() ends in one slash whether or not the given folder did, so a file name can be
    // appended directly.
    Statics relative(dir.filePath("www").toStdString(), true);
    QCOMPARE(QString::fromStdString(relative.resDir()), dir.filePath("www") + "/");
    Statics slash(dir.filePath("www/").toStdString(), true);
    QCOMPARE(QString::fromStdString(slash.resDir()), dir.filePath("www") + "/");
    QCOMPARE(relative.loadFromFile("index.html"), std::string("<html>"));
    // getFile() answers only for files registered with addFile(). loadFromFile() has just read
    // this one from disk, which does not register it.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, relative.getFile("index.html"));
    relative.addFile("index.html");
    QCOMPARE(relative.getFile("index.html"), std::string("<html>"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, relative.getFileStream("missing.html"));
    // The name leads back to a file that exists inside the folder and is refused all the same.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, relative.loadFromFile("../www/index.html"));
}

void TestStatics::traversal_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("a file") << "/index.html" << 200;
    QTest::newRow("below") << "/js/app.js" << 200;
    // Links are judged by where they lead. This one stays within the folder, while the two further
    // down leave it.
    QTest::newRow("link inside") << "/inside.html" << 200;
    QTest::newRow("dot dot") << "/../../../../etc/passwd" << 404;
    QTest::newRow("encoded dot dot") << "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd" << 404;
    // %2f is an encoded slash, so the name has no plain slash after the first one. It must be
    // refused once decoded as well.
    QTest::newRow("encoded slash") << "/..%2f..%2f..%2fsecret.txt" << 404;
    QTest::newRow("into the sibling") << "/../secret.txt" << 404;
    // A C function would stop reading at the NUL and open index.html. The full name does not
    // exist, so the answer has to be 404.
    QTest::newRow("NUL") << "/index.html%00.png" << 404;
    QTest::newRow("link leading out") << "/outside.txt" << 404;
    QTest::newRow("folder link leading out") << "/up/secret.txt" << 404;
    // The folder exists and lies inside, but only files are served.
    QTest::newRow("a folder") << "/js" << 404;
    QTest::newRow("absolute in the name") << "//etc/passwd" << 404;
}

void TestStatics::traversal()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.filePath("www/index.html"), "<html>"));
    QVERIFY(writeBytes(dir.filePath("www/js/app.js"), "let a;"));
    QVERIFY(writeBytes(dir.filePath("secret.txt"), "secret"));
    QVERIFY(QFile::link(dir.filePath("secret.txt"), dir.filePath("www/outside.txt")));
    // Links to the parent of the served folder, so "up/secret.txt" reaches the outside file
    // without any "..".
    QVERIFY(QFile::link(dir.path(), dir.filePath("www/up")));
    QVERIFY(QFile::link(dir.filePath("www/index.html"), dir.filePath("www/inside.html")));
    auto router = std::make_shared<HttpRouter>();
    // The controller is added before the server starts, so the route is there for the first
    // request.
    router->addController(
        std::make_shared<StaticTestController>(dir.filePath("www").toStdString()));
    TestServer server(router);
    QVERIFY(server.start());
    // Without --path-as-is curl would resolve the "/../" parts itself, and the server would not
    // see them.
    const CurlAnswer answer = curl({"--path-as-is", server.url(target)});
    QCOMPARE(answer.status, status);
    // Besides the status, the body is checked, so a 404 that still carried the file's text would
    // fail. "root:" is the usual start of /etc/passwd.
    QVERIFY(!answer.body.contains("secret"));
    QVERIFY(!answer.body.contains("root:"));
    if (status == 200) {
        QVERIFY(!answer.body.isEmpty());
        // The header has to match the type looked up for the same path.
        QCOMPARE(answer.headers.value("content-type"),
                 QString::fromStdString(getMimeType(target.toStdString())));
    }
}

QTEST_GUILESS_MAIN(TestStatics)
#include "tst_statics.moc"
