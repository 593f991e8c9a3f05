/*
 * Exercises the free functions for reading, hashing, writing, removing and moving files and for
 * Base64, using real files. Every test starts in a new temporary directory, prepares files with
 * its own small helpers and compares what is on disk afterwards. Log output is part of the
 * contract in places: a digest mismatch must log a critical message, and a failed removal must log
 * one line.
 */
#include "fileutil.h"
#include "textutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// SHA-256 of the three bytes "abc" in lower-case hex, the content used by the hash and write
// tests.
const QByteArray AbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Global because the message handler is a plain function without an object to store into.
QStringList loggedLines;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    loggedLines << message;
}

// Also false after a short write. The file is closed on return, so the bytes are on disk for the
// code under test.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Uses QFile directly so that checks do not depend on the readFile under test. A file that cannot
// be opened and an empty one both give an empty array.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestFileUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void readFileTellsMissingFromEmpty();
    void fileHashIsLowerCaseHex();
    void writeToFile_data();
    void writeToFile();
    void removeFile();
    void moveFile();
    void base64_data();
    void base64();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileUtil::init()
{
    // Replacing the pointer deletes the previous test's directory with its contents, so no file
    // carries over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileUtil::readFileTellsMissingFromEmpty()
{
    // Null means the file could not be read; an existing empty file gives a string that is empty
    // but not null. Callers can tell the two apart only with isNull.
    QVERIFY(readFile(m_dir->filePath(QStringLiteral("missing"))).isNull());
    const QString empty = m_dir->filePath(QStringLiteral("empty"));
    QVERIFY(writeBytes(empty, {}));
    QVERIFY(!readFile(empty).isNull());
    QVERIFY(readFile(empty).isEmpty());
    const QString text = m_dir->filePath(QStringLiteral("text"));
    // Text outside ASCII must be decoded as UTF-8, and the final newline must be kept.
    QVERIFY(writeBytes(text, QStringLiteral("Grüße\n").toUtf8()));
    QCOMPARE(readFile(text), QStringLiteral("Grüße\n"));
}

void TestFileUtil::fileHashIsLowerCaseHex()
{
    const QString path = m_dir->filePath(QStringLiteral("abc"));
    QVERIFY(writeBytes(path, "abc"));
    QCOMPARE(fileHash(path, QCryptographicHash::Sha256), AbcSha256);
    // A missing file gives an empty hash, not the hash of empty content.
    QVERIFY(fileHash(m_dir->filePath(QStringLiteral("missing"))).isEmpty());
}

void TestFileUtil::writeToFile_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("contentAfter");

    // An empty expected digest turns the check off.
    QTest::newRow("no digest") << QString() << int(WriteOk) << QByteArray("abc");
    QTest::newRow("matching digest")
        << QString::fromLatin1(AbcSha256) << int(WriteOk) << QByteArray("abc");
    QTest::newRow("upper-case digest matches")
        << QString::fromLatin1(AbcSha256.toUpper()) << int(WriteOk) << QByteArray("abc");
    // Has the length of a real digest but the wrong value, so it is the comparison that rejects
    // it.
    QTest::newRow("other digest keeps the old file")
        << QString::fromLatin1(QByteArray(64, 'a')) << int(WriteDigestMismatch)
        << QByteArray("old");
}

void TestFileUtil::writeToFile()
{
    QFETCH(QString, expected);
    QFETCH(int, result);
    QFETCH(QByteArray, contentAfter);
    const QString path = m_dir->filePath(QStringLiteral("lb.ini"));
    // Existing content is needed to show that a rejected write leaves the file alone.
    QVERIFY(writeBytes(path, "old"));

    // Must be announced before the call. It also makes the test fail if the critical message does
    // not come.
    if (result != WriteOk)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("sha256 checksum does not match"));
    // The test method has the same name and would hide the free function, hence the leading "::".
    QCOMPARE(::writeToFile(path, QStringLiteral("abc"), expected), result);
    QCOMPARE(readBytes(path), contentAfter);
    // Nothing of the replacement is left beside the file.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("lb.ini")});
}

void TestFileUtil::removeFile()
{
    loggedLines.clear();
    // Results are kept in variables and checked only after the old handler is back: a failed check
    // returns at once and would leave this handler installed.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    const bool missingRemoved = ::removeFile(m_dir->filePath(QStringLiteral("missing")));
    // Copied now because the list is cleared and filled again below.
    const QStringList linesForMissing = loggedLines;

    const QString path = m_dir->filePath(QStringLiteral("file"));
    writeBytes(path, "x");
    const bool removed = ::removeFile(path);

    // Removing a directory with content fails even for root.
    const QString busy = m_dir->filePath(QStringLiteral("busy"));
    QDir().mkpath(busy + QStringLiteral("/inner"));
    loggedLines.clear();
    const bool busyRemoved = ::removeFile(busy);
    qInstallMessageHandler(previous);

    // Removing a file that does not exist counts as success and logs nothing.
    QVERIFY(missingRemoved);
    QVERIFY(linesForMissing.isEmpty());
    QVERIFY(removed);
    QVERIFY(!QFile::exists(path));
    QVERIFY(!busyRemoved);
    QCOMPARE(loggedLines.size(), 1);
    QVERIFY(loggedLines.first().contains(QStringLiteral("failed to remove file")));
}

void TestFileUtil::moveFile()
{
    const QString source = m_dir->filePath(QStringLiteral("source"));
    const QString destination = m_dir->filePath(QStringLiteral("a/b/destination"));
    // A missing source must be reported as failure.
    QVERIFY(!::moveFile(source, destination));

    QVERIFY(writeBytes(source, "new"));
    // The test does not create the directories a/b, so the move has to provide them.
    QVERIFY(::moveFile(source, destination));
    QVERIFY(!QFile::exists(source));
    QCOMPARE(readBytes(destination), QByteArray("new"));

    // An existing destination is replaced.
    QVERIFY(writeBytes(source, "newer"));
    QVERIFY(::moveFile(source, destination));
    QCOMPARE(readBytes(destination), QByteArray("newer"));
}

void TestFileUtil::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("YWJj");
    // The text is 7 bytes in UTF-8, since ü and ß take two each. Two full groups of three leave
    // one byte over, hence "==" at the end; "ab" leaves two and ends in a single "=".
    QTest::newRow("utf-8") << QStringLiteral("Grüße") << QStringLiteral("R3LDvMOfZQ==");
    QTest::newRow("padding") << QStringLiteral("ab") << QStringLiteral("YWI=");
}

void TestFileUtil::base64()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    // Both directions are checked on the same row, so encoding and decoding must agree on UTF-8.
    QCOMPARE(toBase64(text), encoded);
    QCOMPARE(fromBase64(encoded), text);
}

QTEST_GUILESS_MAIN(TestFileUtil)
#include "tst_fileutil.moc"
