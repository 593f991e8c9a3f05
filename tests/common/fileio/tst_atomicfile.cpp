// Replacing a file whole: through a link to a folder of its own, the file it names is replaced
// and the link stays, as a station keeps its secrets.
#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestAtomicFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacesWhereALinkPoints_data();
    void replacesWhereALinkPoints();
};

void TestAtomicFile::replacesWhereALinkPoints_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("targetExists");
    // As the station's settings folder links them: relative, into a sibling folder.
    QTest::newRow("relative link") << QStringLiteral("../secrets/writeonly.ini") << true;
    QTest::newRow("absolute link") << QString() << true;
    // A fresh station: the link is there before the file.
    QTest::newRow("link to no file yet") << QStringLiteral("../secrets/writeonly.ini") << false;
}

void TestAtomicFile::replacesWhereALinkPoints()
{
    QFETCH(QString, link);
    QFETCH(bool, targetExists);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("etc")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("secrets")));
    const QString target = root.filePath(QStringLiteral("secrets/writeonly.ini"));
    const QString linked = root.filePath(QStringLiteral("etc/writeonly.ini"));
    if (targetExists) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    QVERIFY(QFile::link(link.isEmpty() ? target : link, linked));

    std::string error;
    QVERIFY2(AtomicFile::write(QFile::encodeName(linked).toStdString(), "new\n", &error, 0640),
             error.c_str());

    QVERIFY(QFileInfo(linked).isSymLink());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("new\n"));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    // No temporary file left in either folder.
    QCOMPARE(QDir(root.filePath(QStringLiteral("etc")))
                 .entryList(QDir::Files | QDir::Hidden | QDir::System)
                 .size(),
             1);
    QCOMPARE(
        QDir(root.filePath(QStringLiteral("secrets"))).entryList(QDir::Files | QDir::Hidden).size(),
        1);
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
