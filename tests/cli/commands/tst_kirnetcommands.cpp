// The load-balancing commands through a test peer standing in for the station controller's
// diagnostic and load-balancing objects: the node table from canned status texts and tree
// files, the external meters, and the tree file itself.

#include "busnames.h"
#include "ostrelrun.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "testpaths.h"
#include "testpeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {
// Stands for a reading the meter doesn't have.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A missing file gives a text instead of nothing, so it can't match a command that printed
// nothing, and the failed comparison names the cause.
QByteArray golden(const QString& name)
{
    QFile file(TestPaths::source(QStringLiteral("tests/cli/commands/golden/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing golden file");
}

// Truncates what an earlier test left under the same name, and reports a partial write as a
// failure.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Written anew before each test by init(). The masked text in treeFile_data() repeats it with the
// psk hidden, so the two must be changed together.
const QByteArray SiteTree = "scheduler=EqualShare\n"
                            "[house]\ntype=fuse\n"
                            "[garage]\ntype=measuredfuse\nmeter=modbus/1/222\n"
                            "[KNC_S]\npsk=00112233aabbccdd\nidentity=controller\n";

// A root with two leaves below it. The fields vary in type on purpose: connector and state are "-"
// on the root and numbers on the leaves, and one measured value is null. The second leaf is
// offline and has one phase.
const QByteArray FuseWithTwoOutlets =
    R"([{"assigned1":12,"assigned2":12,"assigned3":12,"connectiontype":"FUSE","connector":"-",)"
    R"("depth":0,"identity":"house","leaf":false,"limit1":32,"limit2":32,"limit3":32,)"
    R"("measured1":15.26,"measured2":0,"measured3":null,"online":true,"phase":"All","pwm":12,)"
    R"("rating":32,"state":"-","type":"F"},)"
    R"({"assigned1":6,"assigned2":6,"assigned3":6,"connectiontype":"mqtt","connector":1,)"
    R"("depth":1,"identity":"ST-1","leaf":true,"limit1":16,"limit2":16,"limit3":16,)"
    R"("max_allowed":32,"measured1":15.26,"measured2":0,"measured3":0,"min_allowed":6,)"
    R"("online":true,"outlet_type":"EVSE","phase":"All","pwm":6,"rating":16,"state":0,)"
    R"("type":"~"},)"
    R"({"assigned1":6,"assigned2":0,"assigned3":0,"connectiontype":"mqtt","connector":2,)"
    R"("depth":1,"identity":"ST-2","leaf":true,"limit1":16,"limit2":0,"limit3":0,)"
    R"("max_allowed":16,"measured1":0,"measured2":0,"measured3":0,"min_allowed":10,)"
    R"("online":false,"outlet_type":"SCHUKO","phase":"L1","pwm":6,"rating":16,"state":10,)"
    R"("type":"="}])";

// Most fields are left out, so the table has to cope with absent values. Only the garage has an
// external load, the leaf's name has non-ASCII letters, and the depth goes from 2 back to 1 for
// the last node.
const QByteArray MeasuredFuse =
    R"([{"depth":0,"identity":"house","leaf":false,"rating":63},)"
    R"({"depth":1,"identity":"garage","leaf":false,"rating":32,"external_load1":7.25},)"
    R"({"depth":2,"identity":"Garáž-1","leaf":true,"connector":1,"state":14,"type":"x",)"
    R"("online":true,"min_allowed":6,"max_allowed":32},)"
    R"({"depth":1,"identity":"shed","leaf":false,"rating":16}])";

// No depth or other fields, just leaves with a state, one of them negative.
const QByteArray States =
    R"([{"identity":"a","leaf":true,"state":15},{"identity":"b","leaf":true,"state":17},)"
    R"({"identity":"c","leaf":true,"state":-1},{"identity":"d","leaf":true,"state":5}])";

// Builds the map the peer sends for one meter. Only name, energy and power vary; the currents are
// fixed and include a zero, which is a reading and not a missing value.
QVariantMap meter(const QString& info, double energy, double power)
{
    return {{"info", info},      {"path", "modbus/1/222"}, {"total_energy", energy},
            {"power", power},    {"current1", 1.25},       {"current2", 0.0},
            {"current3", 16.04}, {"status", "Connected"}};
}
} // namespace

// One bus and one peer serve all tests, and init() clears what a test left in them. The peer is
// declared after the bus, so it is destroyed first, while the bus is still there.
class TestKirnetCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void nodeTable_data();
    void nodeTable();
    void externalMeters_data();
    void externalMeters();
    void refusalsPrintTheDescription();
    void treeFile_data();
    void treeFile();

private:
    // A null string removes the variable, while an empty one sets it to nothing.
    QProcessEnvironment environment(const QString& gridConf = QString()) const;
    QString etc() const { return m_root.filePath(QStringLiteral("mnt/data/etc")); }

    TestBus m_bus;
    QTemporaryDir m_root;
    std::unique_ptr<TestPeer> m_peer;
};

// The order matters: the peer needs the address of a started bus, and the shared types are
// registered before any answer uses them. The peer then takes the controller's bus name, so the
// tool's calls reach it.
void TestKirnetCommands::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY(QDir().mkpath(etc()));
    m_peer = std::make_unique<TestPeer>(m_bus.address());
    QVERIFY(m_peer->own(BusNames::StationCore));
}

// Qt Test calls this before each data row too. Clearing the answers keeps a row from using those
// of the one before, which the failing meter call relies on; clearing the calls lets nodeTable()
// compare the whole list.
void TestKirnetCommands::init()
{
    m_peer->clearAnswers();
    m_peer->clearCalls();
    QVERIFY(writeFile(etc() + QStringLiteral("/kirnet.ini"), SiteTree));
}

QProcessEnvironment TestKirnetCommands::environment(const QString& gridConf) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_ROOT"), m_root.path());
    // Tests for null and not for empty, as treeFile() has rows for both cases.
    if (gridConf.isNull())
        env.remove(QStringLiteral("VT_GRIDCONF"));
    else
        env.insert(QStringLiteral("VT_GRIDCONF"), gridConf);
    return env;
}

void TestKirnetCommands::nodeTable_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("golden");

    QTest::newRow("root fuse with two outlets") << 3 << FuseWithTwoOutlets << "kn-fuse.txt";
    QTest::newRow("measured fuse with its external load") << 4 << MeasuredFuse << "kn-measured.txt";
    QTest::newRow("states outside the table") << 4 << States << "kn-states.txt";
    // A depth of one billion must neither stop the command nor change its exit status.
    QTest::newRow("bogus depth") << 1
                                 << QByteArray(
                                        R"([{"depth":1000000000,"identity":"deep","leaf":false}])")
                                 << "kn-depth.txt";
    // The count comes from a call of its own, so it is 2 here although no node can be read. Broken
    // text and a value that isn't an array give the same output.
    QTest::newRow("broken JSON") << 2 << QByteArray(R"([{"depth":0,)") << "kn-empty.txt";
    QTest::newRow("not an array") << 2 << QByteArray(R"({"depth":0})") << "kn-empty.txt";
    // This is a valid array, but its elements are a number and a string, so it has an expected
    // output of its own.
    QTest::newRow("element not an object") << 1 << QByteArray(R"([7,"x"])") << "kn-non-objects.txt";
}

void TestKirnetCommands::nodeTable()
{
    QFETCH(int, count);
    QFETCH(QByteArray, status);
    QFETCH(QString, golden);
    m_peer->answerWith(QStringLiteral("knNumNodes"), count);
    // The texts are UTF-8 bytes; decoding them as such keeps the accented name intact.
    m_peer->answerWith(QStringLiteral("knStatus"), QString::fromUtf8(status));
    // An empty list is still an answer, unlike the failing call in externalMeters().
    m_peer->answerWith(QStringLiteral("ExternalMetersStatus"),
                       QVariant::fromValue(QList<QVariantMap>()));

    const OstrelRun run = ostrelOnce({"show", "kn-status"}, environment());
    // The fetched variable hides the helper of the same name, hence the leading colons.
    QCOMPARE(run.out, ::golden(golden));
    QCOMPARE(run.exitCode, 0);
    // The count is asked before the nodes, the meters last.
    QCOMPARE(m_peer->calls(), (QStringList{"knNumNodes", "knStatus", "ExternalMetersStatus"}));
}

void TestKirnetCommands::externalMeters_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QList<QVariantMap>>("meters");
    QTest::addColumn<QString>("golden");

    QTest::newRow("two meters, one without energy")
        << true
        << QList<QVariantMap>{meter("EM340:1234", 1234.5678, 2300.04),
                              meter("MQTT meter", NaN, NaN)}
        << "kn-meters.txt";
    QTest::newRow("no meters") << true << QList<QVariantMap>{} << "kn-no-meters.txt";
    // No answer is set for the meters, and init() has cleared earlier ones, so this call fails
    // while the two before it succeed. The command still has to exit with 0.
    QTest::newRow("failing call") << false << QList<QVariantMap>{} << "kn-meters-failed.txt";
}

void TestKirnetCommands::externalMeters()
{
    QFETCH(bool, answers);
    QFETCH(QList<QVariantMap>, meters);
    QFETCH(QString, golden);
    // A station that is not the site's controller.
    m_peer->answerWith(QStringLiteral("knNumNodes"), 0);
    m_peer->answerWith(QStringLiteral("knStatus"), QStringLiteral("[]"));
    if (answers)
        m_peer->answerWith(QStringLiteral("ExternalMetersStatus"), QVariant::fromValue(meters));

    const OstrelRun run = ostrelOnce({"show", "kn-status"}, environment());
    QCOMPARE(run.out, ::golden(golden));
    QCOMPARE(run.exitCode, 0);
}

void TestKirnetCommands::refusalsPrintTheDescription()
{
    // A surplus word gives the description instead of the table, and the controller isn't asked at
    // all.
    const OstrelRun status = ostrelOnce({"show", "kn-status", "now"}, environment());
    QVERIFY2(status.out.contains("Show Kirnet status (on master)") &&
                 status.out.contains("O (online): \t^ online, v offline"),
             status.out.constData());
    QVERIFY(!status.out.contains("Current Kirnet status"));
    QVERIFY(m_peer->calls().isEmpty());

    // The variable names a file that was never created, which also leads to the description.
    const OstrelRun config =
        ostrelOnce({"show", "kn-config"}, environment(m_root.filePath(QStringLiteral("none.ini"))));
    QVERIFY2(config.out.contains("Display Kirnet configuration"), config.out.constData());
}

void TestKirnetCommands::treeFile_data()
{
    QTest::addColumn<QString>("gridConf");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("out");

    const QByteArray masked = "scheduler=EqualShare\n[house]\ntype=fuse\n[garage]\n"
                              "type=measuredfuse\nmeter=modbus/1/222\n[KNC_S]\npsk=********\n"
                              "identity=controller\n";
    // Null and empty names both end at the tree file written by init(); the content column isn't
    // used for them.
    QTest::newRow("the station's tree file, keys masked") << QString() << QByteArray() << masked;
    QTest::newRow("VT_GRIDCONF empty: the station's") << QString("") << QByteArray() << masked;
    // The key is matched as a whole name: a leading space or a backslash path before it doesn't
    // matter, but "pskx" is another key and stays readable. The carriage returns are dropped.
    QTest::newRow("VT_GRIDCONF names another file")
        << QString("other.ini")
        << QByteArray("; a comment\r\n\r\n[KN_A]\n psk = ffee\npskx=1\nKN_B\\psk=aa\n")
        << QByteArray("; a comment\n\n[KN_A]\n psk =********\npskx=1\nKN_B\\psk=********\n");
    // An empty value or a pair of quotes is left as it is; a single character is already masked in
    // full.
    QTest::newRow("unset keys stay empty")
        << QString("unset.ini") << QByteArray("[KN_A]\npsk=\n[KN_B]\npsk = \"\"\n[KN_C]\npsk=1\n")
        << QByteArray("[KN_A]\npsk=\n[KN_B]\npsk = \"\"\n[KN_C]\npsk=********\n");
    QTest::newRow("empty file") << QString("empty.ini") << QByteArray("") << QByteArray();
}

void TestKirnetCommands::treeFile()
{
    QFETCH(QString, gridConf);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, out);
    // Starts as a copy, so that null and empty reach environment() unchanged; only a real name is
    // turned into a path and written.
    QString path = gridConf;
    if (!gridConf.isEmpty()) {
        path = m_root.filePath(gridConf);
        QVERIFY(writeFile(path, content));
    }
    const OstrelRun run = ostrelOnce({"show", "kn-config"}, environment(path));
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, 0);
}

// A core application object is enough here, as nothing is drawn.
QTEST_GUILESS_MAIN(TestKirnetCommands)
#include "tst_kirnetcommands.moc"
