// The tag commands against the real station controller: on its own (protocol NONE) they change
// its local whitelist; with a central system configured they are refused and the list stays.

#include "busnames.h"
#include "ostrelrun.h"
#include "stationrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {
const QByteArray Heading = "Whitelist: \n               UID @ EVSE Id\n";
const QByteArray Refusal = "No local tag management for a connected station (protocol == NONE).\n";
} // namespace

class TestTagStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void changesTheWhitelistOfAStationOnItsOwn();
    void connectedStationKeepsItsWhitelist();
    void cleanupTestCase();

private:
    void _startVantrel(const QByteArray& protocol);
    OstrelRun _run(const QStringList& command) const;

    StationRun m_station;
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
};

void TestTagStation::initTestCase()
{
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
}

void TestTagStation::cleanupTestCase()
{
    m_vantrel.reset();
}

// Both runs share one database, so the second one sees what the first stored.
void TestTagStation::_startVantrel(const QByteArray& protocol)
{
    m_vantrel.reset();
    QFile file(m_station.etc() + QStringLiteral("/vantrel.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString content = QString::fromUtf8(file.readAll());
    file.close();
    content.replace(
        QRegularExpression(QStringLiteral("^protocol=.*$"), QRegularExpression::MultilineOption),
        QStringLiteral("protocol=") + QString::fromLatin1(protocol));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(content.toUtf8()) > 0);
    file.close();

    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
}

OstrelRun TestTagStation::_run(const QStringList& command) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_ROOT"), m_station.root());
    return ostrelOnce(command, env);
}

void TestTagStation::changesTheWhitelistOfAStationOnItsOwn()
{
    _startVantrel("NONE");
    QCOMPARE(_run({"show", "tags"}).out, Heading);

    QCOMPARE(_run({"add", "tag", "255", "1"}).out,
             QByteArray("Create RFID TAG @ EVSE Id: 255 @ 1\n"));
    QCOMPARE(_run({"add", "tag", "0x04a2b3c4", "2"}).out,
             QByteArray("Create RFID TAG @ EVSE Id: 0x04a2b3c4 @ 2\n"));
    // Stored as the station reads the tag: its identifier in upper case.
    const QByteArray both = Heading + "        0xFF000000 @ 1\n        0x04A2B3C4 @ 2\n";
    QCOMPARE(_run({"show", "tags"}).out, both);

    // A bad EVSE word stores nothing.
    const OstrelRun bad = _run({"add", "tag", "255", "l"});
    QVERIFY2(bad.out.startsWith("\nCommand: \tadd tag\n"), bad.out.constData());
    QCOMPARE(_run({"show", "tags"}).out, both);

    QCOMPARE(_run({"del", "tag", "255"}).out, QByteArray("Delete RFID TAG: 255\n"));
    QCOMPARE(_run({"show", "tags"}).out, Heading + "        0x04A2B3C4 @ 2\n");

    QCOMPARE(_run({"clear", "tags"}).out, QByteArray());
    QCOMPARE(_run({"show", "tags"}).out, Heading);

    // Left for the connected station.
    QCOMPARE(_run({"add", "tag", "255", "1"}).exitCode, 0);
}

void TestTagStation::connectedStationKeepsItsWhitelist()
{
    // A central system nobody answers: the station keeps trying in the background.
    _startVantrel("OCPP16J");
    const QByteArray kept = Heading + "        0xFF000000 @ 1\n";
    QCOMPARE(_run({"show", "tags"}).out, kept);
    QCOMPARE(_run({"add", "tag", "65536", "1"}).out, Refusal);
    QCOMPARE(_run({"del", "tag", "255"}).out, Refusal);
    QCOMPARE(_run({"clear", "tags"}).out, Refusal);
    QCOMPARE(_run({"show", "tags"}).out, kept);
}

QTEST_GUILESS_MAIN(TestTagStation)
#include "tst_tagstation.moc"
