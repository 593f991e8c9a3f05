/*
 * Writes settings files below a temporary root and checks what the FlarionSettings singleton
 * returns for them. The singleton outlives the tree of each row, so the rows pass only if every
 * call reads the files of the current root and keeps nothing from the row before.
 */
#include "flarionsettings.h"
#include "ledtree.h"

#include <QTest>

// The three keys read straight from the settings files, with the daemon's own defaults, and
// read again at every call.
class TestFlarionSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void readAnew();
};

void TestFlarionSettings::keys_data()
{
    QTest::addColumn<QByteArray>("vantrel");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<int>("lightIntensity");
    QTest::addColumn<bool>("keepGreen");
    QTest::addColumn<int>("outletSize");
    // A null byte array means that the file isn't written at all, which keys() tells by isNull().
    QTest::newRow("no files") << QByteArray() << QByteArray() << 0 << false << 2;
    QTest::newRow("keys present")
        << QByteArray(
               "[General]\nKeepGreenPlugLitWhenUnavailable=true\n[ocpp]\nLightIntensity=40\n")
        << QByteArray("[outlet]\nsize=1\n") << 40 << true << 1;
    // The store's own default of 100 is not this daemon's: a missing key is dark.
    QTest::newRow("keys missing") << QByteArray("[General]\nprotocol=NONE\n")
                                  << QByteArray("[General]\n") << 0 << false << 2;
    // The default stands in only for a missing key: a size that is present but unreadable as a
    // number gives 0, not 2.
    QTest::newRow("not numbers") << QByteArray("[ocpp]\nLightIntensity=bright\n")
                                 << QByteArray("[outlet]\nsize=two\n") << 0 << false << 0;
}

void TestFlarionSettings::keys()
{
    QFETCH(QByteArray, vantrel);
    QFETCH(QByteArray, platform);
    LedTree tree;
    if (!vantrel.isNull())
        QVERIFY(tree.writeAbsolute(QStringLiteral("/mnt/data/etc/vantrel.ini"), vantrel));
    if (!platform.isNull())
        QVERIFY(tree.writeAbsolute(QStringLiteral("/mnt/data/etc/platform.ini"), platform));
    const FlarionSettings& settings = FlarionSettings::instance();
    // QTEST compares with the column of that name in the current row.
    QTEST(settings.lightIntensity(), "lightIntensity");
    QTEST(settings.keepGreenPlugLitWhenUnavailable(), "keepGreen");
    QTEST(settings.outletSize(), "outletSize");
}

void TestFlarionSettings::readAnew()
{
    LedTree tree;
    const QString file = QStringLiteral("/mnt/data/etc/vantrel.ini");
    // Without a section header, the key still has to be found as one of the general group.
    QVERIFY(tree.writeAbsolute(file, "KeepGreenPlugLitWhenUnavailable=true\n"));
    QVERIFY(FlarionSettings::instance().keepGreenPlugLitWhenUnavailable());
    // Rewritten at once: seen by the next call.
    QVERIFY(tree.writeAbsolute(file, "KeepGreenPlugLitWhenUnavailable=false\n"));
    // Both writes can fall within the same second, so a cache that trusted a coarse modification
    // time could still answer true here.
    QVERIFY(!FlarionSettings::instance().keepGreenPlugLitWhenUnavailable());
}

QTEST_GUILESS_MAIN(TestFlarionSettings)
#include "tst_flarionsettings.moc"
