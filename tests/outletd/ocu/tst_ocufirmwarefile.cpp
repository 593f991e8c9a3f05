#include "firmwarefixture.h"
#include "loggedlines.h"
#include "ocufirmware.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace OcuFirmware;

namespace {
// 2045 records of 16 bytes make 89980 bytes; the last line brings the file to the size.
QByteArray imageOfSize(qint64 size)
{
    QByteArray text = FirmwareFixture::image(QList<int>(2045, 16), false);
    const qint64 left = size - text.size();
    const bool lineBreak = left % 2 == 0;
    const int bytes = int((left - 11 - (lineBreak ? 1 : 0)) / 2);
    text += FirmwareFixture::recordLine(0, 0, QByteArray(bytes, 'x'));
    if (lineBreak)
        text += '\n';
    return text;
}
} // namespace

// The firmware image and version files: what validation accepts and refuses, how records are
// parsed and numbered, and how the version file is read and kept.
class TestOcuFirmwareFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void validation_data();
    void validation();
    void missingFileIsInvalid();
    void parseRecord_data();
    void parseRecord();
    void recordsAreNumberedByWords();
    void invalidFileParsesToNothing();
    void version_data();
    void version();
    void versionForFamily();

private:
    QString path() const { return FirmwareFixture::imagePath(m_root->path()); }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<LoggedLines> m_log;
};

void TestOcuFirmwareFile::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    qputenv("VT_ROOT", m_root->path().toLocal8Bit());
    clearVersionCache();
    m_log = std::make_unique<LoggedLines>();
}

void TestOcuFirmwareFile::cleanup()
{
    m_log.reset();
    m_root.reset();
}

void TestOcuFirmwareFile::validation_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    // %1 for the quoted path.
    QTest::addColumn<QString>("line");

    const QByteArray eof = FirmwareFixture::recordLine(0, 1, {}) + '\n';
    const QByteArray data = FirmwareFixture::image({16, 8}, false);
    QTest::newRow("data and end of file") << FirmwareFixture::image({16, 16, 8}) << true
                                          << "<6>[firmware.ocu] firmwareFileValid %1 validated ok!";
    QTest::newRow("no end-of-file record")
        << data << true << "<6>[firmware.ocu] firmwareFileValid %1 validated ok!";
    QTest::newRow("CRLF line ends") << QByteArray(data).replace("\n", "\r\n") << true
                                    << "<6>[firmware.ocu] firmwareFileValid %1 validated ok!";
    QTest::newRow("90000 bytes") << imageOfSize(90000) << true
                                 << "<6>[firmware.ocu] firmwareFileValid %1 validated ok!";
    QTest::newRow("90001 bytes")
        << imageOfSize(90001) << false
        << "<4>[firmware.ocu] firmwareFileValid %1 file size too large! Max: 90000 bytes";
    QTest::newRow("empty") << QByteArray() << false
                           << "<4>[firmware.ocu] firmwareFileValid %1 is empty!";
    QTest::newRow("extended address record")
        << data + ":020000040800F2\n" + eof << false
        << "<4>[firmware.ocu] firmwareFileValid faulty record type for OCU firmware in %1";
    QTest::newRow("two end-of-file records")
        << data + eof + eof << false
        << "<4>[firmware.ocu] firmwareFileValid multiple eof record types in %1";
    QTest::newRow("bad checksum")
        << data + ":0400000001020304F3\n"
        << false << "<4>[firmware.ocu] firmwareFileValid got parsing error during test of %1";
    QTest::newRow("17 data bytes")
        << data + FirmwareFixture::recordLine(0, 0, QByteArray(17, 'a')) + '\n'
        << false << "<4>[firmware.ocu] firmwareFileValid got parsing error during test of %1";
    // Count 2 with 3 data bytes, the checksum right over all of them.
    QTest::newRow("byte count short of the data")
        << data + ":02000000010203F8\n"
        << false << "<4>[firmware.ocu] firmwareFileValid got parsing error during test of %1";
    QTest::newRow("blank line")
        << data + "\n" + eof << false
        << "<4>[firmware.ocu] firmwareFileValid got parsing error during test of %1";
}

void TestOcuFirmwareFile::validation()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QString, line);
    QVERIFY(FirmwareFixture::writeFile(path(), content));
    QCOMPARE(firmwareFileValid(path()), valid);
    const QString expected = line.arg(QLatin1Char('"') + path() + QLatin1Char('"'));
    QVERIFY2(m_log->count(expected) == 1, qPrintable(m_log->lines().join('\n')));
}

void TestOcuFirmwareFile::missingFileIsInvalid()
{
    QVERIFY(!firmwareFileValid(path()));
    QCOMPARE(m_log->lines(), QStringList{QStringLiteral("<3>[firmware.ocu] firmwareFileValid "
                                                        "\"%1\" does not exist!")
                                             .arg(path())});
}

void TestOcuFirmwareFile::parseRecord_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<quint16>>("words");
    QTest::addColumn<QString>("logged");

    using Words = QList<quint16>;
    QTest::newRow("data") << ":0400000001020304F2" << true << 0 << Words{0x0102, 0x0304}
                          << QString();
    QTest::newRow("odd byte count")
        << ":03000000010203F7" << true << 0 << Words{0x0102, 0x0003} << QString();
    QTest::newRow("wrong checksum")
        << ":0400000001020304F3" << false << 0 << Words{}
        << "<3>[firmware.ocu] _crcOk CRC calculation error for record \":0400000001020304F3\" "
           "calculated: F2 vs file F3";
    QTest::newRow("checksum not hex") << ":04000000010203ZZ" << false << 0 << Words{}
                                      << "<3>[firmware.ocu] _crcOk CRC value parsing error!";
    QTest::newRow("sign in a byte") << ":04000000+1020304F2" << false << 0 << Words{}
                                    << "<3>[firmware.ocu] _crcOk CRC value parsing error!";
    QTest::newRow("end of file") << ":00000001FF" << true << 1 << Words{} << QString();
    QTest::newRow("end of file, rest unchecked")
        << ":00000001ZZZ" << true << 1 << Words{} << QString();
    QTest::newRow("extended address, left to validation")
        << ":020000040800F2" << true << 4 << Words{} << QString();
    QTest::newRow("no colon") << "0400000001020304F2" << false << 0 << Words{} << QString();
    QTest::newRow("type not hex") << ":040000XX01020304F2" << false << 0 << Words{} << QString();
    QTest::newRow("too short") << ":04" << false << 0 << Words{} << QString();
}

void TestOcuFirmwareFile::parseRecord()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(int, type);
    QFETCH(QList<quint16>, words);
    QFETCH(QString, logged);
    HexRecord record;
    record.data = {0xdead};
    QCOMPARE(parseHexRecord(line, record), ok);
    if (ok) {
        QCOMPARE(int(record.recordType), type);
        QCOMPARE(record.data, words);
    }
    QCOMPARE(m_log->lines(), logged.isEmpty() ? QStringList() : QStringList{logged});
}

void TestOcuFirmwareFile::recordsAreNumberedByWords()
{
    QVERIFY(FirmwareFixture::writeFile(path(), FirmwareFixture::image({16, 16, 7})));
    QList<HexRecord> records;
    QVERIFY(parseHexFile(path(), records));
    QList<quint16> numbers;
    QList<int> types;
    QList<quint16> words;
    for (const HexRecord& record : records) {
        numbers << record.recordNumber;
        types << record.recordType;
        words << record.data;
    }
    QCOMPARE(numbers, (QList<quint16>{0, 8, 16, 20}));
    QCOMPARE(types, (QList<int>{0, 0, 0, 1}));
    QCOMPARE(words, FirmwareFixture::imageWords({16, 16, 7}));
}

void TestOcuFirmwareFile::invalidFileParsesToNothing()
{
    QVERIFY(
        FirmwareFixture::writeFile(path(), FirmwareFixture::image({16}) + ":0400000001020304F3\n"));
    QList<HexRecord> records{HexRecord{}};
    QVERIFY(!parseHexFile(path(), records));
    QVERIFY(records.isEmpty());
    QCOMPARE(m_log->count(QStringLiteral("<4>[firmware.ocu] parseHexFile Invalid firmware update "
                                         "file \"%1\"")
                              .arg(path())),
             1);
}

void TestOcuFirmwareFile::version_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    // What a unit reports that the file's version must equal.
    QTest::addColumn<OcuFirmwareVersion>("unit");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<QString>("logged");

    const OcuFirmwareVersion longForm = OcuFirmwareVersion::fromRegisters(261, 7, "abc1234");
    QTest::newRow("short form") << QByteArray("35") << "v0.2.3"
                                << OcuFirmwareVersion::fromRegisters(35) << true << QString();
    QTest::newRow("long form") << QByteArray("261\n7\nabc1234") << "v1.5.7-gabc1234" << longForm
                               << true << QString();
    QTest::newRow("long form, last line break")
        << QByteArray("261\n7\nabc1234\n") << "v1.5.7-gabc1234" << longForm << true << QString();
    QTest::newRow("other revision")
        << QByteArray("261\n7\nabc1235\n") << "v1.5.7-gabc1235" << longForm << false << QString();
    QTest::newRow("patch level not a number")
        << QByteArray("261\nseven\nabc1234\n") << "v1.5.0-g" << longForm << false
        << "<3>[firmware.ocu] firmwareFileVersion could not parse patch level number from %1";
    QTest::newRow("word not a number")
        << QByteArray("v1.5\n") << "v0.0.0" << OcuFirmwareVersion() << true
        << "<3>[firmware.ocu] firmwareFileVersion could not parse version number from %1";
    QTest::newRow("word too large")
        << QByteArray("65536\n") << "v0.0.0" << OcuFirmwareVersion() << true
        << "<3>[firmware.ocu] firmwareFileVersion could not parse version number from %1";
    QTest::newRow("missing") << QByteArray() << "v0.0.0" << OcuFirmwareVersion() << true
                             << "<3>[firmware.ocu] firmwareFileVersion %1 does not exist!";
}

void TestOcuFirmwareFile::version()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(OcuFirmwareVersion, unit);
    QFETCH(bool, equal);
    QFETCH(QString, logged);
    const QString versionFile = FirmwareFixture::versionPath(m_root->path());
    if (!content.isNull())
        QVERIFY(FirmwareFixture::writeFile(versionFile, content));
    const OcuFirmwareVersion version = firmwareFileVersion(path());
    QCOMPARE(version.toString(), text);
    QCOMPARE(version == unit, equal);
    const QStringList expected =
        logged.isEmpty()
            ? QStringList()
            : QStringList{logged.arg(QLatin1Char('"') + versionFile + QLatin1Char('"'))};
    QVERIFY2(m_log->lines() == expected, qPrintable(m_log->lines().join(u'\n')));
}

void TestOcuFirmwareFile::versionForFamily()
{
    QVERIFY(firmwareFileVersionFor(OcuProductFamily::UnknownProduct).isNull());
    QVERIFY(m_log->lines().isEmpty());
    QVERIFY(firmwarePath(OcuProductFamily::PhaseSwitching).isEmpty());
    QCOMPARE(firmwarePath(OcuProductFamily::Metering), path());

    // Missing: asked again, and logged, at every request.
    QVERIFY(firmwareFileVersionFor(OcuProductFamily::Metering).isNull());
    QVERIFY(firmwareFileVersionFor(OcuProductFamily::Metering).isNull());
    QCOMPARE(m_log->matching(QStringLiteral("does not exist!")).size(), 2);

    const QString versionFile = FirmwareFixture::versionPath(m_root->path());
    QVERIFY(FirmwareFixture::writeFile(versionFile, "35\n"));
    QCOMPARE(firmwareFileVersionFor(OcuProductFamily::Metering).toString(),
             QStringLiteral("v0.2.3"));
    // Once known it is kept for the life of the process.
    QVERIFY(FirmwareFixture::writeFile(versionFile, "36\n"));
    QCOMPARE(firmwareFileVersionFor(OcuProductFamily::Metering).toString(),
             QStringLiteral("v0.2.3"));
}

QTEST_GUILESS_MAIN(TestOcuFirmwareFile)
#include "tst_ocufirmwarefile.moc"
