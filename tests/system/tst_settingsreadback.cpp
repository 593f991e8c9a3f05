// A fresh station started twice: what its programs wrote to the settings files at the first start
// reads back unchanged and valid at the second, without a line about a refused value.

#include "stationrun.h"

#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

QStringList refusalLines(ProgramRunner& program)
{
    QStringList found;
    for (const QString& line : program.errorLines()) {
        if (line.contains(QLatin1String("not valid")) || line.contains(QLatin1String("Replacing")))
            found << line;
    }
    return found;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSettingsReadBack : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartTakesWhatTheFirstWrote();
};

void TestSettingsReadBack::secondStartTakesWhatTheFirstWrote()
{
    StationRun station;
    StationRun::Options options;
    // Set-up then lists every setting it read, the secrets too, before the program is ready.
    options.vantrelEnvironment = {
        {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("config.debug=true")}};
    QString error;
    QVERIFY2(station.start(options, &error), qPrintable(error));
    const QString main = station.etc() + QStringLiteral("/vantrel.ini");
    const QString writeOnly = station.etc() + QStringLiteral("/writeonly.ini");
    // The first start fills in every default and the write-only file.
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(main).contains("SupportedLanguages"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(writeOnly).contains("AuthorizationKey"), 10000);
    QCOMPARE(refusalLines(station.vantrel()), QStringList());
    QCOMPARE(refusalLines(station.portvane()), QStringList());
    station.stopPrograms();
    const QByteArray mainWritten = contentOf(main);
    const QByteArray writeOnlyWritten = contentOf(writeOnly);

    QVERIFY2(station.startPrograms(&error), qPrintable(error));
    QVERIFY(station.vantrel().errorOutput().contains(QLatin1String("has the default value")));
    QCOMPARE(refusalLines(station.vantrel()), QStringList());
    QCOMPARE(refusalLines(station.portvane()), QStringList());
    station.stopPrograms();
    QCOMPARE(contentOf(main), mainWritten);
    QCOMPARE(contentOf(writeOnly), writeOnlyWritten);
    const QSettings settings(main, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("adhoc/SupportedLanguages")),
             QVariant(QStringList{"sv", "en", "de", "fr"}));
}

QTEST_GUILESS_MAIN(TestSettingsReadBack)
#include "tst_settingsreadback.moc"
