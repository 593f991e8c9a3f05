#include "messagelog.h"
#include "platformenvironment.h"
#include "setting.h"
#include "stationpaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using EnvironmentMap = QMap<QString, QString>;

class TestPlatformEnvironment : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void parse_data();
    void parse();
    void readsNamedFile();
    void emptyVariableReadsDefaultFile();
    void missingFileAsksForRestartEachCall();
    void unreadableFileAsksForNoRestart();
    void versionFile_data();
    void versionFile();
    void missingVersionFile();
    void chargeBoxIdentityReadOnce();

private:
    QString _write(const QString& relative, const QByteArray& content);

    QTemporaryDir m_root;
    QStringList m_restarts;
};

void TestPlatformEnvironment::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    setServiceRestarter([this](const QString& service) { m_restarts.append(service); });
}

void TestPlatformEnvironment::init()
{
    m_restarts.clear();
}

void TestPlatformEnvironment::cleanup()
{
    qunsetenv("VT_PLATFORMCONFIG");
}

QString TestPlatformEnvironment::_write(const QString& relative, const QByteArray& content)
{
    const QString path = m_root.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return path;
}

void TestPlatformEnvironment::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<EnvironmentMap>("map");
    QTest::newRow("entries") << QByteArray("serialno=00:11\nmodel=VX2\n")
                             << EnvironmentMap{{"serialno", "00:11"}, {"model", "VX2"}};
    QTest::newRow("text after a second = dropped")
        << QByteArray("key=value=more=rest\n") << EnvironmentMap{{"key", "value"}};
    QTest::newRow("empty key") << QByteArray("=value\n") << EnvironmentMap{{"", "value"}};
    QTest::newRow("empty value") << QByteArray("key=\n") << EnvironmentMap{{"key", ""}};
    QTest::newRow("spaces kept") << QByteArray("serialno = 42 \n")
                                 << EnvironmentMap{{"serialno ", " 42 "}};
    QTest::newRow("later duplicate wins") << QByteArray("serialno=first\nserialno=second\n")
                                          << EnvironmentMap{{"serialno", "second"}};
    QTest::newRow("lines without = ignored")
        << QByteArray("# platform settings\n\n   \nmodel=VX2\njust text\n")
        << EnvironmentMap{{"model", "VX2"}};
    // No comment syntax of its own: a hash in front is part of the key.
    QTest::newRow("hash is no comment")
        << QByteArray("#model=old\n") << EnvironmentMap{{"#model", "old"}};
    QTest::newRow("carriage returns")
        << QByteArray("a=1\r\nb=2\r\n") << EnvironmentMap{{"a", "1"}, {"b", "2"}};
    QTest::newRow("stray carriage return kept")
        << QByteArray("a=1\r2\n") << EnvironmentMap{{"a", "1\r2"}};
    QTest::newRow("last line without line end")
        << QByteArray("a=1\nb=2") << EnvironmentMap{{"a", "1"}, {"b", "2"}};
    QTest::newRow("UTF-8") << QByteArray("vendor=S\xc3\xa4ker\n")
                           << EnvironmentMap{{"vendor", QString::fromUtf8("S\xc3\xa4ker")}};
    QTest::newRow("no = at all") << QByteArray("one\ntwo\n") << EnvironmentMap{};
    QTest::newRow("empty file") << QByteArray() << EnvironmentMap{};
}

void TestPlatformEnvironment::parse()
{
    QFETCH(QByteArray, content);
    QTEST(parseEnvironmentMap(content), "map");
}

void TestPlatformEnvironment::readsNamedFile()
{
    const QString path = _write(QStringLiteral("fixtures/platform.conf"), "hw_rev=3\n");
    qputenv("VT_PLATFORMCONFIG", QFile::encodeName(path));
    MessageLog log;
    QCOMPARE(environmentMap(), (EnvironmentMap{{"hw_rev", "3"}}));
    QVERIFY(log.contains(QtDebugMsg, path));
    QVERIFY(m_restarts.isEmpty());
}

void TestPlatformEnvironment::emptyVariableReadsDefaultFile()
{
    _write(QStringLiteral("var/tmp/platform.conf"), "mfgdate=2024-01-02\n");
    qputenv("VT_PLATFORMCONFIG", "");
    QCOMPARE(environmentMapFile(), StationPaths::platformConfigFile());
    QVERIFY(environmentMapFile().startsWith(m_root.path()));
    QCOMPARE(environmentMap(), (EnvironmentMap{{"mfgdate", "2024-01-02"}}));
    QFile::remove(StationPaths::platformConfigFile());
}

void TestPlatformEnvironment::missingFileAsksForRestartEachCall()
{
    qputenv("VT_PLATFORMCONFIG", QFile::encodeName(m_root.filePath(QStringLiteral("missing"))));
    MessageLog log;
    QVERIFY(environmentMap().isEmpty());
    QCOMPARE(m_restarts, QStringList{QStringLiteral("PlatformConfig")});
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Failed to read platform.conf file")));
    QVERIFY(environmentMap().isEmpty());
    QCOMPARE(m_restarts.size(), 2);
}

void TestPlatformEnvironment::unreadableFileAsksForNoRestart()
{
    const QString path = m_root.filePath(QStringLiteral("adirectory"));
    QVERIFY(QDir().mkpath(path));
    qputenv("VT_PLATFORMCONFIG", QFile::encodeName(path));
    MessageLog log;
    QVERIFY(environmentMap().isEmpty());
    QVERIFY(m_restarts.isEmpty());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Failed to read platform.conf file")));
}

void TestPlatformEnvironment::versionFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");
    QTest::newRow("first line trimmed")
        << QByteArray("  2.4.1-rc2 \nbuilt today\n") << QStringLiteral("2.4.1-rc2");
    QTest::newRow("long line cut") << QByteArray(80, 'v') + '\n' << QString(49, u'v');
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("no line end") << QByteArray("1.0") << QStringLiteral("1.0");
}

void TestPlatformEnvironment::versionFile()
{
    QFETCH(QByteArray, content);
    QVERIFY(!_write(QStringLiteral("etc/version"), content).isEmpty());
    QTEST(readVersionFile(), "version");
}

void TestPlatformEnvironment::missingVersionFile()
{
    QFile::remove(StationPaths::versionFile());
    MessageLog log;
    QCOMPARE(readVersionFile(), QStringLiteral("N/A"));
    QVERIFY(log.isEmpty());
}

void TestPlatformEnvironment::chargeBoxIdentityReadOnce()
{
    const QString path = _write(QStringLiteral("identity.conf"), "serialno=00:1a:2b:3c:4d:5e\n");
    qputenv("VT_PLATFORMCONFIG", QFile::encodeName(path));
    QCOMPARE(Setting::defaultValue(Setting::ChargeBoxIdentity).toString(),
             QStringLiteral("00-1a-2b-3c-4d-5e"));
    _write(QStringLiteral("identity.conf"), "serialno=ff:ff\n");
    QCOMPARE(Setting::defaultValue(Setting::ChargeBoxIdentity).toString(),
             QStringLiteral("00-1a-2b-3c-4d-5e"));
}

QTEST_GUILESS_MAIN(TestPlatformEnvironment)
#include "tst_platformenvironment.moc"
