/*
 * Checks how start arguments and the JSON configuration become the settings the server runs with,
 * including defaults, wrong types, duplicate keys and the marker files for board and image. Before
 * each row, init creates a fresh folder and names it in VT_ROOT, and absolute paths in the
 * settings are expected beneath it. A test that needs a marker file writes it first and then calls
 * read, which stores the JSON and builds the Config in one step.
 */
#include "config.h"
#include "startoptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestWebConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void startOptions_data();
    void startOptions();
    void serverKeys_data();
    void serverKeys();
    void unusableFile_data();
    void unusableFile();
    void rootInFrontOfAbsolutePaths();
    void boardKind_data();
    void boardKind();
    void devImage_data();
    void devImage();

private:
    Config read(const QByteArray& json);
    // Owns the folder that VT_ROOT names. Replacing the pointer deletes the previous folder with
    // its contents, so no marker file survives into the next row.
    std::unique_ptr<QTemporaryDir> m_root;
};

// Qt Test calls this slot by its name before every test function, and once per row for those with
// data.
void TestWebConfig::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    qputenv("VT_ROOT", m_root->path().toUtf8());
    // The board and image tests put their marker files into this folder, and opening a file for
    // writing does not create missing parent folders.
    QDir(m_root->path()).mkpath(QStringLiteral("etc"));
}

Config TestWebConfig::read(const QByteArray& json)
{
    const QString path = m_root->filePath(QStringLiteral("config.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(json);
    // Closing flushes the buffered bytes, which must be on disk before Config opens the file by
    // its path.
    file.close();
    return Config(path.toStdString(), false);
}

void TestWebConfig::startOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("configPath");
    QTest::addColumn<bool>("dev");
    QTest::newRow("none") << QStringList{} << QString() << false;
    QTest::newRow("dev") << QStringList{"--dev"} << QString() << true;
    QTest::newRow("config") << QStringList{"--config", "a.json"} << "a.json" << false;
    // As the last argument, "--config" has no value to take, and the path stays unset instead of
    // raising an error.
    QTest::newRow("config last ignored") << QStringList{"--config"} << QString() << false;
    QTest::newRow("config twice") << QStringList{"--config", "a", "--config", "b"} << "b" << false;
    QTest::newRow("dev before") << QStringList{"--dev", "--config", "a"} << "a" << true;
    QTest::newRow("dev after") << QStringList{"--config", "a", "--dev"} << "a" << true;
    // Whatever follows "--config" is taken as the path, even if it looks like an option. The
    // argument is used up by that, so dev stays false.
    QTest::newRow("dev as the path") << QStringList{"--config", "--dev"} << "--dev" << false;
    QTest::newRow("case matters") << QStringList{"--DEV", "--Config", "x"} << QString() << false;
}

void TestWebConfig::startOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, configPath);
    QFETCH(bool, dev);
    // The first element stands where an argument list has the program name; the parser is expected
    // to pass over it.
    const StartOptions options = parseStartOptions(QStringList{"Kestrand"} + arguments);
    // A null configPath in the row means that no path may be set, which is different from a path
    // that is empty.
    QCOMPARE(options.configPath.has_value(), !configPath.isNull());
    if (options.configPath)
        QCOMPARE(QString::fromStdString(*options.configPath), configPath);
    QCOMPARE(options.dev, dev);
}

void TestWebConfig::serverKeys_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("httpsPort");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("platformIni");

    const QString platformIni = QStringLiteral("/mnt/data/etc/platform.ini");
    QTest::newRow("defaults") << QByteArray(R"({"server":{}})") << "192.168.7.2" << 8080 << 8443
                              << false << platformIni;
    // A null value is treated like a missing key, while the empty string in the next row is a
    // value and is kept.
    QTest::newRow("null address") << QByteArray(R"({"server":{"address":null}})") << "192.168.7.2"
                                  << 8080 << 8443 << false << platformIni;
    QTest::newRow("empty address")
        << QByteArray(R"({"server":{"address":""}})") << "" << 8080 << 8443 << false << platformIni;
    QTest::newRow("port 80") << QByteArray(R"({"server":{"httpPort":"80"}})") << "192.168.7.2" << 80
                             << 8443 << false << platformIni;
    // Text without digits gives port 0, not the default, since the key is present with the right
    // type.
    QTest::newRow("port empty") << QByteArray(R"({"server":{"httpPort":""}})") << "192.168.7.2" << 0
                                << 8443 << false << platformIni;
    QTest::newRow("port 8080x") << QByteArray(R"({"server":{"httpPort":"8080x"}})") << "192.168.7.2"
                                << 8080 << 8443 << false << platformIni;
    // The leading blank is skipped and the number is cut to 16 bits: 70000 - 65536 = 4464.
    QTest::newRow("port 70000") << QByteArray(R"({"server":{"httpsPort":" 70000"}})")
                                << "192.168.7.2" << 8080 << 4464 << false << platformIni;
    // A wrong type takes the default; the keys after it are still read.
    QTest::newRow("port as number")
        << QByteArray(R"({"server":{"address":"10.0.0.1","httpPort":81,"https":true,)"
                      R"("platformIni":"/p.ini"}})")
        << "10.0.0.1" << 8080 << 8443 << true << "/p.ini";
    // The text "true" is not a boolean, so https takes its default of false, while httpsPort
    // behind it is still read as 1.
    QTest::newRow("https as text") << QByteArray(R"({"server":{"https":"true","httpsPort":"1"}})")
                                   << "192.168.7.2" << 8080 << 1 << false << platformIni;
    QTest::newRow("duplicate server")
        << QByteArray(R"({"server":{"httpPort":"1"},"server":{"httpPort":"2"}})") << "192.168.7.2"
        << 1 << 8443 << false << platformIni;
    // The first of two equal keys counts, and the httpPort nested in "x" is not mistaken for one
    // of the server's own.
    QTest::newRow("duplicate key")
        << QByteArray(R"({"server":{"httpPort":"1","x":{"httpPort":"3"},"httpPort":"2"}})")
        << "192.168.7.2" << 1 << 8443 << false << platformIni;
    QTest::newRow("key case") << QByteArray(R"({"server":{"HTTPPORT":"1"}})") << "192.168.7.2"
                              << 8080 << 8443 << false << platformIni;
    // The "server" inside the array is not a top-level member and must not be picked up.
    QTest::newRow("other top-level members")
        << QByteArray(R"({"a":[1,{"server":2}],"server":{"https":true}})") << "192.168.7.2" << 8080
        << 8443 << true << platformIni;
    // Unusable text: every key takes its default rather than leaving no listener address.
    QTest::newRow("malformed") << QByteArray(R"({"server":{"httpPort":"1",}})") << "192.168.7.2"
                               << 8080 << 8443 << false << platformIni;
    // An array here only leads to the defaults, whereas a null or missing server is fatal, as
    // unusableFile checks.
    QTest::newRow("server not an object")
        << QByteArray(R"({"server":[1]})") << "192.168.7.2" << 8080 << 8443 << false << platformIni;
}

void TestWebConfig::serverKeys()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, address);
    QFETCH(int, httpPort);
    QFETCH(int, httpsPort);
    QFETCH(bool, https);
    QFETCH(QString, platformIni);
    const Config config = read(json);
    QCOMPARE(QString::fromStdString(config.address.value()), address);
    // QCOMPARE wants both operands of one type, hence the conversion to int.
    QCOMPARE(int(config.httpPort), httpPort);
    QCOMPARE(int(config.httpsPort), httpsPort);
    QCOMPARE(config.https, https);
    // The root is put in front of the built-in path and of one given in the JSON alike: "/p.ini"
    // becomes the folder's path followed by "/p.ini".
    QCOMPARE(QString::fromStdString(config.platformIni.value()), m_root->path() + platformIni);
    // None of the rows sets the keys from here on, so these are their defaults. The two paths are
    // relative and get no root in front.
    QCOMPARE(QString::fromStdString(config.httpsCertificatCrtFile.value()),
             QStringLiteral("certificate.crt"));
    QCOMPARE(QString::fromStdString(config.staticFilePath.value()), QStringLiteral("../dist"));
    QCOMPARE(config.compressedJS, false);
    QCOMPARE(config.machine, 0);
}

void TestWebConfig::unusableFile_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no server") << QByteArray(R"({"other":{}})");
    QTest::newRow("null server") << QByteArray(R"({"server":null})");
}

void TestWebConfig::unusableFile()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(ConfigFatal, read(json));
    // A file that cannot be opened is fatal too; this check does not depend on the row.
    QVERIFY_THROWS_EXCEPTION(ConfigFatal, Config("/no/such/config.json", false));
}

void TestWebConfig::rootInFrontOfAbsolutePaths()
{
    const Config config =
        read(R"({"server":{"authFile":"/a/pw","httpsPrivateKeyPemFile":"k.pem"}})");
    // The root goes in front only of paths that start with a slash, so "k.pem" below stays as
    // written.
    QCOMPARE(QString::fromStdString(*config.authFile), m_root->path() + "/a/pw");
    QCOMPARE(QString::fromStdString(*config.httpsPrivateKeyPemFile), QStringLiteral("k.pem"));
    // This path is not in the JSON: a default gets the root as well, and only once, although
    // "/mnt/data/etc" occurs twice in it.
    QCOMPARE(QString::fromStdString(*config.authFileFactory),
             m_root->path() + "/mnt/data/etc/fab/mnt/data/etc/zadevivezava.auth");
}

// The name after "MACHINE = " selects a number from 1 to 4; 0 stands for a name that is not
// recognised or a missing marker.
void TestWebConfig::boardKind_data()
{
    QTest::addColumn<QByteArray>("build");
    QTest::addColumn<int>("machine");
    QTest::newRow("imx6ul-zev") << QByteArray("DISTRO = x\nMACHINE = imx6ul-zev\nX = y\n") << 2;
    QTest::newRow("at the end") << QByteArray("MACHINE = hgm500") << 4;
    QTest::newRow("zev") << QByteArray("MACHINE = zev\n") << 1;
    QTest::newRow("gui") << QByteArray("MACHINE = imx6ul-gui\n") << 3;
    // Only the line feed ends the name. The carriage return stays part of it, so nothing matches
    // and the result is 0.
    QTest::newRow("carriage return") << QByteArray("MACHINE = imx6ul-zev\r\n") << 0;
    QTest::newRow("unknown") << QByteArray("MACHINE = other\n") << 0;
    // The blanks around the equals sign belong to the marker.
    QTest::newRow("no marker") << QByteArray("MACHINE=zev\n") << 0;
    QTest::newRow("first marker") << QByteArray("MACHINE = zev\nMACHINE = hgm500\n") << 1;
}

void TestWebConfig::boardKind()
{
    QFETCH(QByteArray, build);
    QFETCH(int, machine);
    QFile file(m_root->filePath(QStringLiteral("etc/build")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(build);
    file.close();
    QCOMPARE(read(R"({"server":{}})").machine, machine);
}

void TestWebConfig::devImage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isDevImage");
    QTest::newRow("absent") << "" << false;
    // Existence alone decides: an empty file and even a folder of that name both count.
    QTest::newRow("empty file") << "file" << true;
    QTest::newRow("folder") << "folder" << true;
}

void TestWebConfig::devImage()
{
    QFETCH(QString, kind);
    QFETCH(bool, isDevImage);
    const QString marker = m_root->filePath(QStringLiteral("etc/is_dev_image"));
    if (kind == QLatin1String("file")) {
        QFile file(marker);
        // Opening for writing is enough to create the file, which is closed at the end of this
        // block, before read builds the Config.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(marker));
    }
    QCOMPARE(read(R"({"server":{}})").isDevImage, isDevImage);
}

QTEST_GUILESS_MAIN(TestWebConfig)
#include "tst_webconfig.moc"
