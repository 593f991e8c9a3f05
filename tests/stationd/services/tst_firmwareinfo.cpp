// FirmwareInfo on package fixtures built by an independent script: the description, the
// client type, and the embedded digest test.

#include "firmwarefixture.h"
#include "firmwareinfo.h"
#include "messagelog.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Reads FirmwareInfo's answers about ten small packages, built once into a temporary directory,
// and holds them against a table of expected values. Each row of packages() names a file in that
// directory, so initTestCase() has to succeed first. Whether a package is valid and whether its
// digest matches are separate columns, because either can hold without the other. The conversions
// between text and ClientType need no package and are tested apart.
Q_DECLARE_METATYPE(ClientType)

class TestFirmwareInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void packages_data();
    void packages();
    void clientTypes_data();
    void clientTypes();

private:
    QTemporaryDir m_dir;
};

void TestFirmwareInfo::initTestCase()
{
    const QString meta = QStringLiteral(R"({"platform": "zev", "version": "2.4.1"})");
    // The key is the file name that the rows of packages_data() refer to. An entry without
    // "digest" is expected to carry a matching one; the others each spoil one thing, so a failing
    // row points at one cause.
    QVERIFY(makePackages(
        m_dir.path(),
        QJsonObject{
            {"good.bin", QJsonObject{{"meta", meta}}},
            {"numeric.bin", QJsonObject{{"meta", R"({"platform": "ZEV", "version": 3})"}}},
            {"noversion.bin", QJsonObject{{"meta", R"({"platform": "other"})"}}},
            {"notjson.bin", QJsonObject{{"meta", "{not json"}}},
            {"nometa.bin", QJsonObject{{"meta", QJsonValue::Null}}},
            {"nospace.bin", QJsonObject{{"meta", meta}, {"digest", "nospace"}}},
            {"upper.bin", QJsonObject{{"meta", meta}, {"digest", "upper"}}},
            {"wrong.bin", QJsonObject{{"meta", meta}, {"digest", "wrong"}}},
            {"empty.bin", QJsonObject{{"meta", meta}, {"digest", "empty"}}},
            {"truncated.bin", QJsonObject{{"meta", meta}, {"cut", 12000}}},
        }));
}

void TestFirmwareInfo::packages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<ClientType>("platform");
    QTest::addColumn<bool>("digestMatches");
    QTest::newRow("sound package") << "good.bin" << true << "2.4.1" << ClientType::Zev << true;
    // The version here is the JSON number 3, not a string, so version() stays empty while the
    // package remains valid. Its upper-case "ZEV" still gives ClientType::Zev.
    QTest::newRow("numeric version") << "numeric.bin" << true << "" << ClientType::Zev << true;
    QTest::newRow("no version") << "noversion.bin" << true << "" << ClientType::Unknown << true;
    // A description that is present but does not parse leaves the package valid, only without
    // version and platform.
    QTest::newRow("description not JSON")
        << "notjson.bin" << true << "" << ClientType::Unknown << true;
    // The reverse of the digest rows: nothing describes the package, yet its digest is right.
    QTest::newRow("no description") << "nometa.bin" << false << "" << ClientType::Unknown << true;
    QTest::newRow("digest without space")
        << "nospace.bin" << true << "2.4.1" << ClientType::Zev << false;
    // The digest comparison is case-sensitive, unlike that of the platform text.
    QTest::newRow("upper-case digest")
        << "upper.bin" << true << "2.4.1" << ClientType::Zev << false;
    QTest::newRow("wrong digest") << "wrong.bin" << true << "2.4.1" << ClientType::Zev << false;
    QTest::newRow("empty digest") << "empty.bin" << true << "2.4.1" << ClientType::Zev << false;
    QTest::newRow("truncated") << "truncated.bin" << false << "" << ClientType::Unknown << false;
    // initTestCase() makes no file of this name.
    QTest::newRow("no file") << "missing.bin" << false << "" << ClientType::Unknown << false;
}

void TestFirmwareInfo::packages()
{
    QFETCH(QString, file);
    QFETCH(bool, valid);
    // Created before the FirmwareInfo, so that a message from its constructor is caught too.
    MessageLog log;
    FirmwareInfo info(m_dir.filePath(file));
    QCOMPARE(info.isValid(), valid);
    QCOMPARE(info.filePath(), m_dir.filePath(file));
    // QTEST fetches the expected value from the named column itself, hence no QFETCH for these
    // three.
    QTEST(info.version(), "version");
    QTEST(info.platform(), "platform");
    QTEST(info._verifyEmbeddedMd5(), "digestMatches");
    if (!valid)
        QVERIFY(
            log.contains(QtCriticalMsg, QStringLiteral("FirmwareInfo Couldn't read meta-data")));
}

void TestFirmwareInfo::clientTypes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ClientType>("type");
    QTest::newRow("lower") << "zev" << ClientType::Zev;
    QTest::newRow("upper") << "ZEV" << ClientType::Zev;
    QTest::newRow("mixed") << "zEv" << ClientType::Zev;
    // The text is not trimmed: one trailing space is enough for Unknown.
    QTest::newRow("trailing space") << "zev " << ClientType::Unknown;
    QTest::newRow("empty") << "" << ClientType::Unknown;
}

void TestFirmwareInfo::clientTypes()
{
    QFETCH(QString, text);
    QTEST(FirmwareInfo::clientTypeFromString(text), "type");
    QCOMPARE(FirmwareInfo::clientTypeToString(ClientType::Zev), QStringLiteral("zev"));
    QCOMPARE(FirmwareInfo::clientTypeToString(ClientType(5)), QStringLiteral("unknown"));
}

QTEST_GUILESS_MAIN(TestFirmwareInfo)
#include "tst_firmwareinfo.moc"
