/*
 * Feeds ini texts to KnTreeReader and KnOutlet and state files to the simulated UPS line, then
 * compares the objects and messages that result with expected values. Tree tests write their text
 * through _tree, pass the QSettings to readTree or readScheduler, and read what was logged from a
 * MessageLog. Everything on disk lies below one temporary root, which initTestCase publishes as
 * VT_ROOT before the first test runs. The node configuration has one fixed path there, so init
 * deletes it before each test and each data row. Tree files get a new name per call instead.
 */
#include "externallimit.h"
#include "knenergymeter.h"
#include "knequal2scheduler.h"
#include "knequalsharescheduler.h"
#include "knequalsharewithfeedbackscheduler.h"
#include "knfifoscheduler.h"
#include "knfuse.h"
#include "knmil.h"
#include "knoutlet.h"
#include "knsimplefeedbackscheduler.h"
#include "kntestsupport.h"
#include "kntreereader.h"
#include "messagelog.h"
#include "testbus.h"
#include "upsinput.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// The base most rows build on: a 63 A root fuse with one station of two outlets. The text ends
// inside [st1], so a row that appends keys without a section header adds them to that station,
// while a row that starts with a header opens a new section.
const QByteArray MainStation = "[main]\ntype=fuse\nrating=63\nparent=main\n"
                               "[st1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                               "outlet\\size=2\noutlet\\1\\connections=1,2,3\n"
                               "outlet\\2\\connections=1,2,3\n";

// The tree as text: a fuse is name[children], an outlet station:evseid.
QString shape(const QJsonObject& node)
{
    // A station node becomes a leaf such as "st1:2". Whatever has another type, a mil node
    // included, is written as a fuse with brackets.
    if (node.value(QLatin1String("type")).toString() == QLatin1String("station"))
        return node.value(QLatin1String("node")).toString() + QLatin1Char(':') +
               QString::number(node.value(QLatin1String("evseid")).toInt());
    QStringList children;
    // Children are joined in the order of the JSON array, so comparing the text also checks their
    // order. A fuse with no children still shows its brackets, as in "b[]".
    for (const QJsonValue& child : node.value(QLatin1String("subnodes")).toArray())
        children.append(shape(child.toObject()));
    return node.value(QLatin1String("node")).toString() + QLatin1Char('[') +
           children.join(QLatin1Char(',')) + QLatin1Char(']');
}
} // namespace

// The tree file, the node configuration file and the UPS input.
class TestKnTreeReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void trees_data();
    void trees();
    void outlets_data();
    void outlets();
    void refusedTreeBuildsNothing();
    void fallbacksAboveAFuse();
    void milBreachTime_data();
    void milBreachTime();
    void externalLimits_data();
    void externalLimits();
    void schedulers_data();
    void schedulers();
    void nodeConfigRead_data();
    void nodeConfigRead();
    void nodeConfigRoundTrip();
    void nodeConfigWrites();
    void upsOnThisMachine();
    void simulatedUps();

private:
    std::unique_ptr<QSettings> _tree(const QByteArray& text);
    void _writeNodeConfig(const QByteArray& text);
    QString nodeConfigPath() const
    {
        // This has to match the directory made in initTestCase and the place KnOutlet derives from
        // VT_ROOT; otherwise a test would write one file and the outlet would read another.
        return m_root.path() + "/mnt/data/etc/kirnet_node_config.ini";
    }

    QTemporaryDir m_root;
    TestBus m_bus;
    // Counts up over the whole run and is not reset by init, so no two trees share a file name.
    int m_file = 0;
};

void TestKnTreeReader::initTestCase()
{
    // Meters of measured nodes call the outlet daemon: on a private bus where none answers.
    QVERIFY(m_bus.start());
    // Set before any outlet looks for its node configuration, so reading and writing stay inside
    // the temporary directory.
    qputenv("VT_ROOT", m_root.path().toUtf8());
    // QFile::open creates a file but no missing directories, so the path for the node
    // configuration is made up front.
    QVERIFY(QDir().mkpath(m_root.path() + "/mnt/data/etc"));
}

void TestKnTreeReader::init()
{
    // Rows that expect no file depend on this. The result is ignored because usually there is
    // nothing to remove.
    QFile::remove(nodeConfigPath());
}

std::unique_ptr<QSettings> TestKnTreeReader::_tree(const QByteArray& text)
{
    // QSettings objects on the same path share their contents within a process. A new number for
    // each call, tree1.ini, tree2.ini and so on, keeps one row's keys out of the next row's tree.
    const QString path = m_root.path() + QStringLiteral("/tree%1.ini").arg(++m_file);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(text);
    // Closing flushes the text to disk before the QSettings below reads the path.
    file.close();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void TestKnTreeReader::_writeNodeConfig(const QByteArray& text)
{
    // Opening with WriteOnly truncates, so the text replaces an earlier configuration. The file is
    // closed when the QFile goes out of scope, and a readNodeConfig after the call sees the
    // complete text.
    QFile file(nodeConfigPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// An empty tree column means the reader must refuse the text and return null. The logged column is
// a fragment that some message must contain; left empty, it checks nothing about the log.
void TestKnTreeReader::trees_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("logged");

    // The plain case: the root names itself as its parent, and outlet\size=2 turns the one station
    // section into two leaves.
    QTest::newRow("main and st1") << MainStation << "main[st1:1,st1:2]"
                                  << "";
    // The sections are written b before a and sb before sa, yet the result lists fuses first and
    // stations after them, each group by name, with the outlets of a station by number. The
    // station sc shows up inside its own fuse a.
    QTest::newRow("child order")
        << QByteArray("[z]\ntype=fuse\nrating=63\nparent=z\n"
                      "[b]\ntype=fuse\nrating=32\nparent=z\n[a]\ntype=fuse\nrating=32\nparent=z\n"
                      "[sb]\ntype=station\nparent=z\nPhaseRotation=RST\noutlet\\size=1\n"
                      "[sa]\ntype=station\nparent=z\nPhaseRotation=RST\noutlet\\size=2\n"
                      "[sc]\ntype=station\nparent=a\nPhaseRotation=RST\noutlet\\size=1\n")
        << "z[a[sc:1],b[],sa:1,sa:2,sb:1]"
        << "";
    // A section is a root when its parent is itself. Both do that here, and a tree may have only
    // one.
    QTest::newRow("two roots") << QByteArray("[a]\ntype=fuse\nrating=1\nparent=a\n"
                                             "[b]\ntype=fuse\nrating=1\nparent=b\n")
                               << ""
                               << "Multiple roots!";
    // The section st1 exists, but as a station. Only a fuse can be a parent, so the message reads
    // the same as for a name that is not there at all.
    QTest::newRow("parent names a station")
        << MainStation + "[sub]\ntype=fuse\nrating=16\nparent=st1\n"
        << ""
        << "Parent \"st1\" does not exist!";
    QTest::newRow("missing parent") << MainStation + "[sub]\ntype=fuse\nrating=16\n"
                                    << ""
                                    << "Parent is not set for \"sub\" !";
    QTest::newRow("empty type") << MainStation + "[odd]\ntype=\n"
                                << ""
                                << "Type is not set for \"odd\"";
    // Unlike the refused rows around it, this type is dropped with a message and the rest of the
    // tree stands.
    QTest::newRow("qmu skipped") << MainStation + "[old]\ntype=qmu\nparent=main\n"
                                 << "main[st1:1,st1:2]"
                                 << "QMU is not supported in Kirnet";
    // The type is matched with its case. The capital F keeps sub from becoming a fuse, and the
    // refusal then comes from st2, which names sub as its parent.
    QTest::newRow("Fuse is no fuse")
        << MainStation + "[sub]\ntype=Fuse\nrating=16\nparent=main\n"
                         "[st2]\ntype=station\nparent=sub\nPhaseRotation=RST\noutlet\\size=1\n"
        << ""
        << "Parent \"sub\" does not exist!";
    QTest::newRow("unknown fuse type") << MainStation + "[x]\ntype=myfuse\nrating=1\nparent=main\n"
                                       << ""
                                       << "Unknown fuse type: \"myfuse\"";
    QTest::newRow("rating not a number")
        << QByteArray("[main]\ntype=fuse\nrating=lots\nparent=main\n") << ""
        << "Cannot convert rating to integer: \"lots\"";
    // The mil node takes 1 or 3 minutes. Both accepted outcomes, the default and an explicit 3,
    // are in milBreachTime_data.
    QTest::newRow("breachtime 2")
        << MainStation + "[grid]\ntype=mil\nrating=100\nparent=main\nmeter=knair/k\nbreachtime=2\n"
        << ""
        << "needs to be either 1 or 3";
    QTest::newRow("measured fuse without meter")
        << MainStation + "[m]\ntype=measuredfuse\nrating=10\nparent=main\n"
        << ""
        << "Measured fuse 'meter' empty or missing, aborting!";
    // la and lb each name a parent that exists, so a check of single parents passes. The fault is
    // that neither can be reached from the proper root main.
    QTest::newRow("parents in a loop")
        << MainStation + "[la]\ntype=fuse\nrating=1\nparent=lb\n[lb]\ntype=fuse\nrating=1\n"
                         "parent=la\n"
        << ""
        << "Fuses not below the root:";
    // The same loop without main: no section names itself as parent, so there is no root to start
    // from.
    QTest::newRow("no root") << QByteArray("[la]\ntype=fuse\nrating=1\nparent=lb\n"
                                           "[lb]\ntype=fuse\nrating=1\nparent=la\n")
                             << ""
                             << "Incorrect configuration!";
    // With only two phases listed the rotation cannot be derived, and no PhaseRotation is given.
    // Three listed phases are enough, as the derived rows of outlets_data show.
    QTest::newRow("underived rotation")
        << QByteArray("[main]\ntype=fuse\nrating=63\nparent=main\n"
                      "[st1]\ntype=station\nparent=main\noutlet\\size=1\n"
                      "outlet\\1\\connections=1,2\n")
        << ""
        << "PhaseRotation is unknown! Configuration error on \"st1\"";
    // Written, but not as the station would take it: refused rather than taken otherwise.
    QTest::newRow("unknown rotation, derivable")
        << MainStation + "[st2]\ntype=station\nparent=main\nPhaseRotation=what\n"
                         "outlet\\size=1\noutlet\\1\\connections=1,2,3\n"
        << ""
        << "the PhaseRotation of st2 is no known rotation: what";
    QTest::newRow("negative fuse rating")
        << MainStation + "[sub]\ntype=fuse\nrating=-5\nparent=main\n"
        << ""
        << "the rating of fuse sub is not a whole number: -5";
    // No section header is added, so the key belongs to st1, the last section of MainStation.
    QTest::newRow("priority not a number")
        << MainStation + "outlet\\1\\priority=high\n"
        << ""
        << "the priority of outlet 1 of st1 is not a whole number from -9 to 9: high";
    // The number of outlets is checked by itself: the row is refused for size 9 whether or not the
    // outlets have keys of their own.
    QTest::newRow("nine outlets, one listed")
        << MainStation + "[st2]\ntype=station\nparent=main\nPhaseRotation=RST\n"
                         "outlet\\size=9\noutlet\\1\\connections=1,2,3\n"
        << ""
        << "the outlet\\size of st2 is 9, not a whole number from 0 to 2";
    // Cutting the text just before [st1] leaves [main] as the open section, so the two ems keys
    // attach to the root fuse and not to the station.
    QTest::newRow("negative EMS fallback")
        << MainStation.left(MainStation.indexOf("[st1]")) + "ems=mqtt:x\nemsfallback=-1\n"
        << ""
        << "the emsfallback of main is not a whole number of 0 or more: -1";
    // QSettings merges sections of the same name without a word, so the reader must notice the
    // repeated header for this row to be refused.
    QTest::newRow("section given twice") << MainStation + "[main]\nrating=16\n"
                                         << ""
                                         << "the section [main] is given twice";
    // Without outlet\size the station has no outlets. It leaves no leaf in the tree, and its
    // missing PhaseRotation is no reason to refuse, in contrast to the underived row.
    QTest::newRow("station without outlets needs no rotation")
        << QByteArray("[main]\ntype=fuse\nrating=63\nparent=main\n"
                      "[st1]\ntype=station\nparent=main\n")
        << "main[]"
        << "";
    // The ems keys on a station are only reported. The tree is still built, and st2 adds no leaf
    // because it has no outlets.
    QTest::newRow("ems on a station group")
        << MainStation + "[st2]\ntype=station\nparent=main\nems=mqtt:x\nemsfallback=6\n"
        << "main[st1:1,st1:2]"
        << "External limits attach to fuses only";
}

void TestKnTreeReader::trees()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, tree);
    QFETCH(QString, logged);

    MessageLog log;
    auto settings = _tree(ini);
    QString fault;
    KnNode* root = KnTreeReader::readTree(*settings, &fault);
    // A refused tree gives an empty text here. A null QString and an empty one compare equal, so
    // it matches the "" of the row.
    QCOMPARE(root ? shape(root->toJson()) : QString(), tree);
    // The reason goes with the alarm.
    QCOMPARE(fault.isEmpty(), !tree.isEmpty());
    // The fragment may come in a message of whatever severity, because the rows mix refusals with
    // mere notices.
    if (!logged.isEmpty()) {
        bool found = false;
        for (const MessageLog::Entry& entry : log.entries())
            found = found || entry.text.contains(logged);
        QVERIFY2(found, qPrintable(logged));
    }
    // Besides the detailed reason, each refusal must leave either a critical message that mentions
    // readTree or a warning that mentions _getFuse.
    if (tree.isEmpty())
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("readTree")) ||
                log.contains(QtWarningMsg, QStringLiteral("_getFuse")));
}

// Each row is the text of one station with a single outlet, put below a 63 A fuse by the test. The
// enum for the fallback output is compared as an int.
void TestKnTreeReader::outlets_data()
{
    QTest::addColumn<QByteArray>("station");
    QTest::addColumn<bool>("switching");
    QTest::addColumn<int>("fallbackOutput");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("priority");

    const QByteArray head = "[st1]\ntype=station\nparent=main\nrating=32\noutlet\\size=1\n";
    // The word Switch in place of a phase list makes the outlet phase switching, and its fallback
    // output becomes 0 where a listed outlet gets 1.
    QTest::newRow("Switch") << head + "PhaseRotation=RST\noutlet\\1\\connections=Switch\n"
                            << true << 0 << 1 << 0;
    QTest::newRow("1,2,3") << head + "PhaseRotation=RST\noutlet\\1\\connections=1,2,3\n"
                           << false << 1 << 1 << 0;
    // A PhaseRotation key that is present but empty counts as not given: the phase list 1,2,3
    // yields rotation 1, the same as an explicit RST.
    QTest::newRow("derived from an empty rotation")
        << head + "PhaseRotation=\noutlet\\1\\connections=1,2,3\n"
        << false << 1 << 1 << 0;
    // The order of the listed phases decides the derived rotation: 2,3,1 gives 4 where 1,2,3 gives
    // 1.
    QTest::newRow("derived without key") << head + "outlet\\1\\connections=2,3,1\n"
                                         << false << 1 << 4 << 0;
    // An explicit fallback_output replaces the 0 that Switch alone would give, and the rotation is
    // taken from the RTS key.
    QTest::newRow("explicit fallback and priority")
        << head + "PhaseRotation=RTS\noutlet\\1\\connections=Switch\noutlet\\1\\fallback_output=2\n"
                  "outlet\\1\\priority=4\n"
        << true << 2 << 2 << 4;
}

void TestKnTreeReader::outlets()
{
    QFETCH(QByteArray, station);
    QFETCH(bool, switching);
    QFETCH(int, fallbackOutput);
    QFETCH(int, rotation);
    QFETCH(int, priority);

    MessageLog log;
    auto settings = _tree("[main]\ntype=fuse\nrating=63\nparent=main\n" + station);
    KnNode* root = KnTreeReader::readTree(*settings);
    QVERIFY(root);
    // readTree gives the root; outlets() on it also finds outlets that hang below it through a
    // station section.
    QCOMPARE(root->outlets().size(), 1);
    KnOutlet* outlet = root->outlets().first();
    QCOMPARE(outlet->name(), QStringLiteral("st1"));
    QCOMPARE(outlet->evseId(), 1);
    QCOMPARE(outlet->rating(), 32);
    QCOMPARE(outlet->phaseSwitching(), switching);
    QCOMPARE(int(outlet->fallbackOutput()), fallbackOutput);
    QCOMPARE(outlet->stationPhaseRotation(), rotation);
    QCOMPARE(outlet->chargingPriority(), priority);
}

// Takes the number of meters before and after a refused read. The difference counts, not zero,
// because instances() covers the whole process and other tests may have left meters behind.
void TestKnTreeReader::refusedTreeBuildsNothing()
{
    const int meters = kirnet::energy_meter::EnergyMeter::instances().size();
    // The mil node and the measured fuse are complete and each name a meter; only the last
    // section, with its empty type, spoils the tree. A reader that built nodes while still
    // checking would leave those meters behind.
    auto settings =
        _tree(MainStation + "[grid]\ntype=mil\nrating=100\nparent=main\nmeter=modbus/1/7\n"
                            "[m]\ntype=measuredfuse\nrating=10\nparent=main\nmeter=knair/k1\n"
                            "[zz]\ntype=\n");
    QVERIFY(!KnTreeReader::readTree(*settings));
    QCOMPARE(kirnet::energy_meter::EnergyMeter::instances().size(), meters);
}

// The tree runs, but below a fuse that its outlets' fallbacks would exceed, they fall back to
// nothing: the stations are sent 0 A as their fallback.
void TestKnTreeReader::fallbacksAboveAFuse()
{
    MessageLog log;
    // Below sub the two outlets of st1 ask for 6 + 6 = 12 A against a rating of 8. At main all
    // three sum to 18 A, within its 32, so only the outlets below sub lose their fallback.
    auto settings = _tree("[main]\ntype=fuse\nrating=32\nparent=main\n"
                          "[sub]\ntype=fuse\nrating=8\nparent=main\n"
                          "[st1]\ntype=station\nparent=sub\nPhaseRotation=RST\noutlet\\size=2\n"
                          "outlet\\1\\fallback_current=6\noutlet\\2\\fallback_current=6\n"
                          "[st2]\ntype=station\nparent=main\nPhaseRotation=RST\noutlet\\size=1\n"
                          "outlet\\1\\fallback_current=6\n");
    QString fault;
    KnNode* root = KnTreeReader::readTree(*settings, &fault);
    // Here a fault and a usable tree come together, so a caller cannot take a filled fault text as
    // proof that the root is null.
    QVERIFY(root);
    const QString line =
        QStringLiteral("the fallback currents below fuse sub sum to 12 A on L1, above its rating "
                       "of 8 A");
    QCOMPARE(fault, line);
    QVERIFY(log.contains(QtCriticalMsg, line));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("its outlets fall back to 0 A")));
    QStringList fallbacks;
    for (KnOutlet* outlet : root->outlets())
        fallbacks.append(QStringLiteral("%1:%2 %3")
                             .arg(outlet->name())
                             .arg(outlet->evseId())
                             .arg(outlet->fallbackCurrent()));
    // st2 hangs directly on main and keeps its 6 A. Only st1, below the overloaded fuse, is set to
    // 0.
    QCOMPARE(fallbacks, (QStringList{"st1:1 0", "st1:2 0", "st2:1 6"}));
}

// The key column is appended to the mil section; an empty one leaves the key out and expects the
// default of 1 minute.
void TestKnTreeReader::milBreachTime_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("minutes");

    QTest::newRow("missing") << QByteArray() << 1;
    QTest::newRow("3") << QByteArray("breachtime=3\n") << 3;
}

void TestKnTreeReader::milBreachTime()
{
    QFETCH(QByteArray, key);
    QFETCH(int, minutes);

    // The mil node names itself as parent and so is the root, which lets the test cast the result
    // of readTree directly.
    auto settings = _tree("[grid]\ntype=mil\nrating=100\nparent=grid\nmeter=modbus/1/9\n" + key);
    auto* mil = dynamic_cast<KnMil*>(KnTreeReader::readTree(*settings));
    QVERIFY(mil);
    QCOMPARE(mil->longBreachMinutes(), minutes);
    QCOMPARE(mil->rating(), 100);
}

// A kind of -1 means that no external limit may be attached. Other values are compared with the
// int of the limit's kind, together with its fallback current.
void TestKnTreeReader::externalLimits_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<QString>("logged");

    const QByteArray root = "[main]\ntype=fuse\nrating=40\nparent=main\n";
    // With both keys set, ems wins: kind 0 with its fallback of 12, plus a message about
    // modbustcp. This is also the row whose psk value must stay out of the log.
    QTest::newRow("modbustcp with ems keeps ems")
        << root + "modbustcp=true\nems=mqtt:broker\nemsfallback=12\npsk=00aa11bb\n"
        << QByteArray() << 0 << 12 << "EMS control already added to node";
    QTest::newRow("modbustcp") << root + "modbustcp=true\n" << QByteArray() << 3 << 0 << "";
    // The request is reported and dropped, while the tree is still built. The test looks at the
    // root, which must have no limit.
    QTest::newRow("modbustcp below the root")
        << root << QByteArray("[sub]\ntype=fuse\nrating=16\nparent=main\nmodbustcp=true\n") << -1
        << 0 << "can only be used on the root node!";
    // An endpoint that is not understood still attaches a limit of kind 0, so the fuse keeps the 9
    // A fallback instead of running without one.
    QTest::newRow("unknown ems endpoint holds the fallback")
        << root + "ems=http://x\nemsfallback=9\n"
        << QByteArray() << 0 << 9 << "unknown EMS endpoint:";
    // Without a fallback no limit is attached at all, even though the endpoint has the same form
    // as in accepted rows.
    QTest::newRow("ems without fallback")
        << root + "ems=mqtt:x\n"
        << QByteArray() << -1 << 0 << "missing fallback setting for ems!";
}

void TestKnTreeReader::externalLimits()
{
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, extra);
    QFETCH(int, kind);
    QFETCH(int, fallback);
    QFETCH(QString, logged);

    MessageLog log;
    auto settings = _tree(root + extra);
    auto* tree = dynamic_cast<KnFuse*>(KnTreeReader::readTree(*settings));
    QVERIFY(tree);
    if (kind < 0) {
        QVERIFY(!tree->hasExternalLimit());
    } else {
        QVERIFY(tree->hasExternalLimit());
        QCOMPARE(int(tree->externalLimit()->kind()), kind);
        QCOMPARE(tree->externalLimit()->fallbackCurrent(), fallback);
        // For kind 3 the limit of a phase starts at the rating of the fuse, 40 A. The other kind
        // is checked for pointing back at the node it is attached to.
        if (kind == 3)
            QCOMPARE(tree->externalLimit()->phaseLimit(Phase::L2), 40);
        else
            QCOMPARE(tree->externalLimit()->node(), tree);
    }
    if (!logged.isEmpty())
        QVERIFY2(log.contains(QtWarningMsg, logged) || log.contains(QtCriticalMsg, logged),
                 qPrintable(logged));
    // Runs for each row and over messages of all severities: the key from the ini text must not be
    // printed in any of them.
    for (const MessageLog::Entry& entry : log.entries())
        QVERIFY2(!entry.text.contains(QLatin1String("00aa11bb")), qPrintable(entry.text));
}

// The unknown column tells whether the critical message about the scheduler must appear. It is
// checked both ways, so a recognised name has to stay silent.
void TestKnTreeReader::schedulers_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("unknown");

    // The names are matched whatever their case, as Fifo and FIFO_EQUAL show. FIFO_EQUAL selects
    // the equal share scheduler, not the fifo one.
    QTest::newRow("equal2") << QByteArray("scheduler=equal2\n") << "equal2" << false;
    QTest::newRow("Fifo") << QByteArray("scheduler=Fifo\n") << "fifo" << false;
    QTest::newRow("FIFO with EQUAL") << QByteArray("scheduler=FIFO_EQUAL\n") << "equal" << false;
    QTest::newRow("equalwithfeedback")
        << QByteArray("scheduler=equalwithfeedback\n") << "feedback" << false;
    QTest::newRow("sfb") << QByteArray("scheduler=sfb\n") << "simple" << false;
    // An unknown value and a missing key end alike: equal share is used and the critical message
    // is logged.
    QTest::newRow("unknown") << QByteArray("scheduler=random\n") << "equal" << true;
    QTest::newRow("missing") << QByteArray() << "equal" << true;
}

void TestKnTreeReader::schedulers()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, kind);
    QFETCH(bool, unknown);

    MessageLog log;
    // The scheduler key has to stand before the first section header to be a general key of the
    // file. Appended after MainStation it would belong to st1.
    auto settings = _tree(value + MainStation);
    // The caller owns the scheduler that readScheduler returns, so it is put into a unique_ptr at
    // once.
    std::unique_ptr<KnScheduler> scheduler(KnTreeReader::readScheduler(*settings));
    QVERIFY(scheduler);
    const QMap<QString, bool> is{
        {QStringLiteral("equal2"), dynamic_cast<KnEqual2Scheduler*>(scheduler.get()) != nullptr},
        {QStringLiteral("fifo"), dynamic_cast<KnFifoScheduler*>(scheduler.get()) != nullptr},
        {QStringLiteral("equal"), dynamic_cast<KnEqualShareScheduler*>(scheduler.get()) != nullptr},
        {QStringLiteral("feedback"),
         dynamic_cast<KnEqualShareWithFeedbackScheduler*>(scheduler.get()) != nullptr},
        {QStringLiteral("simple"),
         dynamic_cast<KnSimpleFeedbackScheduler*>(scheduler.get()) != nullptr},
    };
    // A kind that is missing from the map reads as false, so a misspelt row fails here instead of
    // passing unnoticed.
    QVERIFY(is.value(kind));
    QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("Unknown scheduler! ")), unknown);
}

// The outlet under test starts with a rating of 16, so 16, 1 and 2 in the last three columns are
// the values that stay when the file sets nothing.
void TestKnTreeReader::nodeConfigRead_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("evseId");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("rating");
    QTest::addColumn<int>("primaryPhase");
    QTest::addColumn<int>("outletType");

    QTest::newRow("no file") << QByteArray() << 1 << false << 16 << 1 << 2;
    // The array holds one entry and outlet 2 lies beyond it, so the read reports false and leaves
    // the outlet as it was. The next row reads outlet 1 from the same text.
    QTest::newRow("short array, outlet 2")
        << QByteArray("[st1]\noutlet\\size=1\noutlet\\1\\rating=20\n") << 2 << false << 16 << 1
        << 2;
    QTest::newRow("short array, outlet 1")
        << QByteArray("[st1]\noutlet\\size=1\noutlet\\1\\rating=20\n") << 1 << true << 20 << 1 << 2;
    // The type may be given as text or as a number: Evse gives 0 and the digit 1 gives 1, while an
    // unknown text such as Plug leaves 2.
    QTest::newRow("type Evse") << QByteArray("[st1]\noutlet\\size=2\noutlet\\1\\outlet_type=Evse\n")
                               << 1 << true << 16 << 1 << 0;
    QTest::newRow("type 1") << QByteArray("[st1]\noutlet\\size=2\noutlet\\1\\outlet_type=1\n") << 1
                            << true << 16 << 1 << 1;
    QTest::newRow("type other text")
        << QByteArray("[st1]\noutlet\\size=2\noutlet\\1\\outlet_type=Plug\n") << 1 << true << 16
        << 1 << 2;
    // Values are judged one by one. Phase 7 and rating -3 are reported and ignored, outlet_type=1
    // is still applied, and the read counts as done.
    QTest::newRow("out of range skipped, rest applied")
        << QByteArray("[st1]\noutlet\\size=2\noutlet\\1\\primary_phase=7\n"
                      "outlet\\1\\rating=-3\noutlet\\1\\outlet_type=1\n")
        << 1 << true << 16 << 1 << 1;
}

void TestKnTreeReader::nodeConfigRead()
{
    QFETCH(QByteArray, file);
    QFETCH(int, evseId);
    QFETCH(bool, read);
    QFETCH(int, rating);
    QFETCH(int, primaryPhase);
    QFETCH(int, outletType);

    if (!file.isEmpty())
        _writeNodeConfig(file);
    MessageLog log;
    KnOutlet outlet(16);
    // Name and number together select the entry, section st1 and array element evseId, so both
    // must be set before readNodeConfig.
    outlet.setName(QStringLiteral("st1"));
    outlet.setEvseId(evseId);
    QCOMPARE(outlet.readNodeConfig(), read);
    QCOMPARE(outlet.rating(), rating);
    // The qualified call bypasses an override in KnOutlet and checks that the limit kept in the
    // base node follows the rating.
    QCOMPARE(outlet.KnNode::limit(Phase::L1), rating);
    QCOMPARE(int(outlet.primaryPhase()), primaryPhase);
    QCOMPARE(int(outlet.outletType()), outletType);
    QCOMPARE(outlet.minAllowedCurrent(), 6);
    if (QTest::currentDataTag() == QLatin1String("out of range skipped, rest applied")) {
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("primary_phase 7 of station \"st1\"")));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("rating -3")));
    }
}

void TestKnTreeReader::nodeConfigRoundTrip()
{
    KnOutlet outlet(32);
    outlet.setName(QStringLiteral("st9"));
    outlet.setEvseId(2);
    outlet.setMinAllowedCurrent(6);
    // With L1 and L3 off only L2 stays connected, and it is also made the primary phase, so the
    // file shows a mix of 0 and 1.
    outlet.setPhaseConnected(Phase::L1, false);
    outlet.setPhaseConnected(Phase::L3, false);
    outlet.setPrimaryPhase(Phase::L2);
    outlet.setPlatform(3);
    outlet.setOutletType(QStringLiteral("Schuko"));
    // A feedback scheduler's override is no configuration.
    outlet.setMinCurrentOverride(10);
    QVERIFY(outlet.writeNodeConfig());

    QSettings file(nodeConfigPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("st9"));
    // Outlet 2 is the second array element, so the size must be 2 although outlet 1 was never
    // written and has no keys.
    QCOMPARE(file.value(QStringLiteral("outlet/size")).toInt(), 2);
    QVERIFY(!file.contains(QStringLiteral("outlet/1/rating")));
    QStringList values;
    // The order of these keys fixes the order of the joined values below. min_allowed must read 6,
    // not the override of 10.
    for (const char* key : {"rating", "min_allowed", "connected_l1", "connected_l2", "connected_l3",
                            "primary_phase", "switching", "platform", "outlet_type"})
        values << file.value(QStringLiteral("outlet/2/") + QLatin1String(key)).toString();
    QCOMPARE(values.join(QLatin1Char(',')), QStringLiteral("32,6,0,1,0,2,0,3,1"));

    // Starts with a rating of 16, so the 32 checked below can only have come from the file.
    KnOutlet back(16);
    back.setName(QStringLiteral("st9"));
    back.setEvseId(2);
    QVERIFY(back.readNodeConfig());
    QCOMPARE(back.rating(), 32);
    QCOMPARE(back.minAllowedCurrent(), 6);
    QVERIFY(!back.hasPhase(Phase::L1));
    QVERIFY(back.hasPhase(Phase::L2));
    QVERIFY(!back.hasPhase(Phase::L3));
    QCOMPARE(back.primaryPhase(), Phase::L2);
    QVERIFY(!back.phaseSwitching());
    QCOMPARE(back.platform(), 3);
    QCOMPARE(back.outletType(), OutletType::SCHUKO);
}

void TestKnTreeReader::nodeConfigWrites()
{
    KnOutlet outlet(32);
    outlet.setName(QStringLiteral("sw"));
    outlet.setEvseId(1);
    outlet.setPhaseSwitching(true);
    // On a switching outlet, taking L2 off must not reach the file: connected_l2 is expected as 1
    // below, and the outlet read back has all phases.
    outlet.setPhaseConnected(Phase::L2, false);
    QVERIFY(outlet.writeNodeConfig());
    const QDateTime written = QFileInfo(nodeConfigPath()).lastModified();
    {
        QSettings file(nodeConfigPath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("sw/outlet/1/connected_l2")).toInt(), 1);
        QCOMPARE(file.value(QStringLiteral("sw/outlet/1/switching")).toInt(), 1);
    }
    // Nothing changed: the file is left alone.
    QFile::setPermissions(nodeConfigPath(), QFile::ReadOwner);
    // Gives the clock time to move, so that a rewrite would show as a different modification time.
    QTest::qWait(20);
    QVERIFY(outlet.writeNodeConfig());
    QCOMPARE(QFileInfo(nodeConfigPath()).lastModified(), written);
    QFile::setPermissions(nodeConfigPath(), QFile::ReadOwner | QFile::WriteOwner);

    KnOutlet back(16);
    back.setName(QStringLiteral("sw"));
    back.setEvseId(1);
    QVERIFY(back.readNodeConfig());
    for (Phase phase : allPhases())
        QVERIFY(back.hasPhase(phase));
}

// Expects a machine without the UPS pin. The search fails once, when it is first needed or
// earlier, while each of the two queries reports the pin as unavailable and answers that power is
// not lost.
void TestKnTreeReader::upsOnThisMachine()
{
    MessageLog log;
    std::unique_ptr<UpsLine> line = createGpiodUpsLine();
    QVERIFY(!line->mainPowerLost());
    QVERIFY(!line->mainPowerLost());
    QCOMPARE(countLines(log, QStringLiteral("UPS pin not found")), 1);
    QCOMPARE(countLines(log, QStringLiteral("UPS pin not available.")), 2);
}

void TestKnTreeReader::simulatedUps()
{
    const QString path = m_root.path() + QStringLiteral("/ups");
    // The file stands in for the pin: "0" is power present, "1" is power lost, and "busy" with a
    // name means that another consumer holds it.
    const auto setLine = [&path](const QByteArray& state) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(state);
    };
    {
        MessageLog log;
        // The busy state must be in the file before the line is created. Changing it to "1"
        // afterwards makes no difference: this line stays unavailable and does not report a loss.
        setLine("busy othertool\n");
        std::unique_ptr<UpsLine> busy = createSimulatedUpsLine(path);
        setLine("1");
        QVERIFY(!busy->mainPowerLost());
        QVERIFY(log.contains(QtCriticalMsg,
                             QStringLiteral("UPS pin is busy. Consumer: \"othertool\"")));
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("UPS pin not available.")));
    }
    // A line created on a free pin reads the file anew at each query, so it follows the change
    // from 0 to 1 and back.
    setLine("0");
    std::unique_ptr<UpsLine> line = createSimulatedUpsLine(path);
    QVERIFY(!line->mainPowerLost());
    setLine("1");
    QVERIFY(line->mainPowerLost());
    setLine("0");
    QVERIFY(!line->mainPowerLost());
}

// Runs on a QCoreApplication, without a display. The moc output is included after it because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestKnTreeReader)
#include "tst_kntreereader.moc"
