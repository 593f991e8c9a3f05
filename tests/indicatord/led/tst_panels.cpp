/*
 * Drives whole panels against brightness files and checks which files light up. A Board writes the
 * ini files, creates the panel and steps it on the fake clock; a test sends indications by group
 * id and key, then compares lit(), the short names of the files with a level above 0, with the
 * expected list. Tests of the log create their LoggedLines before or after the Board, depending on
 * whether lines from its construction should count.
 */
#include "belcor.h"
#include "fakeclock.h"
#include "ledgroup.h"
#include "ledtree.h"
#include "loggedlines.h"
#include "tarvik.h"

#include <QTest>

#include <memory>

// The Tarvik and Belcor panels on a LED tree: which brightness file each group id and colour
// key reaches, the outlet symbol swap, the start brightness, an unknown group id, and the red
// cross that both Tarvik outlet groups step.
class TestPanels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routing_data();
    void routing();
    void swapLoggedOnce_data();
    void swapLoggedOnce();
    void unknownGroup();
    void darkWithoutLightIntensity();
    void crossSteppedTwicePerTick();
    void addGroupReplaces();
};

namespace {
// Names of both boards together: outlet-red is the cross shared by the two Tarvik outlet groups,
// while outlet1-red and outlet2-red are reached on Belcor. lit() reports in this order, so an
// expected list with several names must follow it.
const QStringList Files = {"rfid-red",      "rfid-green",    "rfid-blue",    "outlet-red",
                           "outlet1-red",   "outlet1-green", "outlet1-blue", "outlet2-red",
                           "outlet2-green", "outlet2-blue"};

struct Board {
    LedTree tree;
    FakeClock clock;
    // The last member, so destroyed first, while the files its segments darken still exist.
    std::unique_ptr<LedPanel> panel;

    Board(const QString& kind, int outletSize,
          const QByteArray& vantrel = "[ocpp]\nLightIntensity=100\n")
    {
        // The brightness files and the ini files are put in place before the panel is built,
        // because its start brightness and the symbol swap depend on them.
        if (kind == QLatin1String("Tarvik"))
            tree.addTarvik();
        else
            tree.addBelcor();
        // An empty array leaves vantrel.ini out altogether, which gives a panel without a start
        // brightness.
        if (!vantrel.isEmpty())
            tree.writeAbsolute(QStringLiteral("/mnt/data/etc/vantrel.ini"), vantrel);
        tree.writeAbsolute(QStringLiteral("/mnt/data/etc/platform.ini"),
                           QStringLiteral("[outlet]\nsize=%1\n").arg(outletSize).toLatin1());
        if (kind == QLatin1String("Tarvik"))
            panel = std::make_unique<Tarvik>();
        else
            panel = std::make_unique<Belcor>();
    }
    void ticks(int n)
    {
        for (int k = 0; k < n; ++k) {
            clock.advance(50);
            panel->update();
        }
    }
    // The files that are lit, by short name.
    QStringList lit() const
    {
        QStringList names;
        // The whole list is read whatever the board is; text that is no number counts as 0 and so
        // as dark.
        for (const QString& name : Files)
            if (tree.readPca(name + QStringLiteral("/brightness")).toInt() > 0)
                names << name;
        return names;
    }
};
} // namespace

void TestPanels::routing_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("outletSize");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("lit");
    struct Row {
        const char* board;
        int size;
        int group;
        int key;
        QStringList lit;
    };
    // Keys 0, 1 and 2 are green, blue and red of an outlet group; 3, 4 and 5 are red, green and
    // blue of group 0. An empty list means that the key reaches no file, like key 5 on Belcor. On
    // Belcor an outlet size of 1 exchanges the symbols, so group 1 lights the outlet2 files; sizes
    // 0, 2 and 3 do not, and Tarvik keeps its order even with size 1.
    const QList<Row> rows = {
        {"Tarvik", 2, 0, 3, {"rfid-red"}},
        {"Tarvik", 2, 0, 4, {"rfid-green"}},
        {"Tarvik", 2, 0, 5, {"rfid-blue"}},
        {"Tarvik", 2, 0, 0, {}},
        {"Tarvik", 2, 1, 0, {"outlet1-green"}},
        {"Tarvik", 2, 1, 1, {"outlet1-blue"}},
        {"Tarvik", 2, 1, 2, {"outlet-red"}},
        {"Tarvik", 2, 2, 0, {"outlet2-green"}},
        {"Tarvik", 2, 2, 1, {"outlet2-blue"}},
        {"Tarvik", 2, 2, 2, {"outlet-red"}},
        {"Tarvik", 1, 1, 0, {"outlet1-green"}},
        {"Tarvik", 1, 2, 1, {"outlet2-blue"}},
        {"Belcor", 2, 0, 3, {"rfid-red"}},
        {"Belcor", 2, 0, 4, {"rfid-green"}},
        {"Belcor", 2, 0, 5, {}},
        {"Belcor", 2, 1, 2, {"outlet1-red"}},
        {"Belcor", 2, 1, 0, {"outlet1-green"}},
        {"Belcor", 2, 1, 1, {"outlet1-blue"}},
        {"Belcor", 2, 2, 2, {"outlet2-red"}},
        {"Belcor", 2, 2, 0, {"outlet2-green"}},
        {"Belcor", 2, 2, 1, {"outlet2-blue"}},
        {"Belcor", 1, 1, 2, {"outlet2-red"}},
        {"Belcor", 1, 1, 0, {"outlet2-green"}},
        {"Belcor", 1, 2, 1, {"outlet1-blue"}},
        {"Belcor", 1, 2, 2, {"outlet1-red"}},
        {"Belcor", 3, 1, 0, {"outlet1-green"}},
        {"Belcor", 0, 2, 0, {"outlet2-green"}},
    };
    for (const Row& row : rows)
        QTest::addRow("%s size %d group %d key %d", row.board, row.size, row.group, row.key)
            << QString::fromLatin1(row.board) << row.size << row.group << row.key << row.lit;
}

void TestPanels::routing()
{
    QFETCH(QString, board);
    QFETCH(int, outletSize);
    QFETCH(int, group);
    QFETCH(int, key);
    Board leds(board, outletSize);
    leds.panel->setPersistentIndication(group, {{key, {On, 0, 0, 1000, Off}}});
    leds.ticks(2);
    // QTEST fetches the expected value from the column named lit by itself, so there is no QFETCH
    // for it.
    QTEST(leds.lit(), "lit");
}

void TestPanels::swapLoggedOnce_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("outletSize");
    QTest::addColumn<int>("count");
    QTest::newRow("Belcor, one outlet") << "Belcor" << 1 << 1;
    QTest::newRow("Belcor, two outlets") << "Belcor" << 2 << 0;
    QTest::newRow("Tarvik, one outlet") << "Tarvik" << 1 << 0;
}

void TestPanels::swapLoggedOnce()
{
    QFETCH(QString, board);
    QFETCH(int, outletSize);
    // Created before the Board so that a line logged while the panel is built counts too. The
    // indication and the 20 ticks, two blink periods, must not add a second one.
    LoggedLines log;
    Board leds(board, outletSize);
    leds.panel->setPersistentIndication(1, {{0, {Blink, 0, 0, 500, Off}}});
    leds.ticks(20);
    QTEST(int(log.count(QStringLiteral("<6>[flarion.ledpanel] Swap symbols: left <-> right"))),
          "count");
}

void TestPanels::unknownGroup()
{
    Board leds(QStringLiteral("Belcor"), 2);
    // Gives the panel a lit state to compare with later. If the map for group 3 reached another
    // group after all, its Off for key 0 could darken green, or its On for key 3 could light
    // rfid-red.
    leds.panel->setPersistentIndication(1, {{0, {On, 0, 0, 1000, Off}}});
    leds.ticks(2);
    // Starts after the set-up, so the list compared below holds just the lines of the three calls
    // and the ticks after them.
    LoggedLines log;
    leds.panel->setPersistentIndication(3,
                                        {{0, {Off, 0, 0, 1000, Off}}, {3, {On, 0, 0, 1000, Off}}});
    leds.panel->setTemporaryIndication(-1, {});
    leds.panel->setMaxBrightness(99, 0);
    leds.ticks(2);
    QCOMPARE(
        log.lines(),
        (QStringList{
            "<3>[flarion.ledpanel] setPersistentIndication LedGroup 3 not found, cannot configure.",
            "<3>[flarion.ledpanel] setTemporaryIndication LedGroup -1 not found, cannot "
            "configure.",
            "<3>[flarion.ledpanel] setMaxBrightness LedGroup 99 not found, cannot configure."}));
    QCOMPARE(leds.lit(), QStringList{"outlet1-green"});
}

void TestPanels::darkWithoutLightIntensity()
{
    for (const QString& board : {QStringLiteral("Tarvik"), QStringLiteral("Belcor")}) {
        Board leds(board, 2, QByteArray());
        // Groups 0 to 2 with keys 0 to 5 cover the files of the routing table, so one segment that
        // starts with a level of its own would show up.
        for (int group = 0; group <= 2; ++group) {
            IndicationMap all;
            for (int key = 0; key <= 5; ++key)
                all.insert(key, {On, 0, 0, 1000, Off});
            leds.panel->setPersistentIndication(group, all);
        }
        leds.ticks(3);
        QCOMPARE(leds.lit(), QStringList());
        // A brightness call lights them.
        leds.panel->setMaxBrightness(1, 100);
        // No new indication is sent: the one taken while dark must have been kept and now appears
        // at the new level.
        leds.ticks(2);
        QVERIFY(leds.lit().contains(QStringLiteral("outlet1-green")));
    }
}

void TestPanels::crossSteppedTwicePerTick()
{
    Board leds(QStringLiteral("Tarvik"), 2);
    // Green and the cross blink in phase until a resync moves them half a period.
    leds.panel->setPersistentIndication(
        1, {{0, {Blink, 0, 0, 1000, Off}}, {2, {Blink, 0, 0, 1000, Off}}});
    // This is half of the 1000 ms period, so a segment that has resynced to the wall clock is lit
    // while one that has not is dark.
    leds.clock.setWallForward(500);
    QList<int> differ;
    for (int tick = 1; tick <= 120; ++tick) {
        leds.ticks(1);
        const QStringList lit = leds.lit();
        if (lit.contains(QStringLiteral("outlet1-green")) !=
            lit.contains(QStringLiteral("outlet-red")))
            differ << tick;
    }
    // The cross resyncs after 50 ticks (100 steps through two groups), green after 100.
    QVERIFY(!differ.isEmpty());
    // The ends of the range are checked, not the ticks between them. From tick 100 on both
    // segments follow the shifted clock and agree again.
    QCOMPARE(differ.first(), 50);
    QCOMPARE(differ.last(), 99);
}

void TestPanels::addGroupReplaces()
{
    Board leds(QStringLiteral("Belcor"), 2);
    leds.panel->setPersistentIndication(1, {{0, {On, 0, 0, 1000, Off}}});
    leds.ticks(2);
    auto replacement = std::make_shared<LedGroup>();
    // Drops the panel's reference to the old group. No tick follows before lit() is read, so the
    // files go dark through destruction and not through an update.
    leds.panel->addGroup(1, replacement);
    QCOMPARE(leds.panel->group(1), replacement);
    // The old group is gone with its segments, which darkened their files.
    QCOMPARE(leds.lit(), QStringList());
}

QTEST_GUILESS_MAIN(TestPanels)
#include "tst_panels.moc"
