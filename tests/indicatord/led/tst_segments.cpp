/*
 * Tests LED segments without a panel around them. A segment is given an indication and updated
 * after each clock advance, and the file content, the log or isFinished() tells the outcome. The
 * last two tests put one shared segment into two groups and look at the indication it holds
 * without stepping it, because claims and releases take effect as soon as a group passes on its
 * map.
 */
#include "fakeclock.h"
#include "ledgroup.h"
#include "ledsegmentsysfs.h"
#include "ledtree.h"
#include "loggedlines.h"
#include "quenbyledsegment.h"

#include <QDir>
#include <QTest>

#include <memory>

// Sysfs segments on a LED tree in a temporary folder: what reaches the brightness file, how
// often, what is logged when the file goes away, the wall clock being set, and the red cross
// that two outlet groups share.
class TestSegments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void darkAtConstructionAndDestruction();
    void steadyLevelRewrittenEvery250ms();
    void failuresLoggedOncePerCode_data();
    void failuresLoggedOncePerCode();
    void wallClockSetForward();
    void finishedWithoutEnd();
    void sharedCross_data();
    void sharedCross();
    void releaseOfVanishedGroup();
};

namespace {
const QString RedFile = QStringLiteral("outlet1-red/brightness");
} // namespace

void TestSegments::darkAtConstructionAndDestruction()
{
    LedTree tree;
    FakeClock clock;
    // A leftover level, so that the 0 read below must come from the constructor; no update has run
    // by then.
    tree.write(tree.pcaFile(RedFile), "17");
    auto segment = std::make_shared<LedSegmentSysfs>(tree.pcaFile(RedFile), 2);
    QCOMPARE(tree.readPca(RedFile), QStringLiteral("0"));
    segment->setIndication({On, 0, 0, 1000, Off});
    clock.advance(50);
    segment->update();
    QCOMPARE(tree.readPca(RedFile), QStringLiteral("255"));
    // The last reference goes here, and the destructor writes the 0.
    segment.reset();
    QCOMPARE(tree.readPca(RedFile), QStringLiteral("0"));
}

void TestSegments::steadyLevelRewrittenEvery250ms()
{
    LedTree tree;
    FakeClock clock;
    tree.addPca({"outlet1-red/brightness"});
    LedSegmentSysfs segment(tree.pcaFile(RedFile), 2);
    segment.setIndication({On, 0, 0, 1000, Off});
    // Something else scribbles on the file after every step: only a write puts 255 back.
    const auto writtenAt = [&](int stepMs, int steps) {
        QList<int> written;
        for (int k = 1; k <= steps; ++k) {
            clock.advance(stepMs);
            segment.update();
            // Read before this step's scribble and after the previous one, so 255 means that this
            // very update wrote.
            if (tree.readPca(RedFile) == QLatin1String("255"))
                written << k;
            tree.write(tree.pcaFile(RedFile), "x");
        }
        return written;
    };
    // The first update writes at once; after that 250 ms pass between writes, which is five steps
    // of 50 ms.
    QCOMPARE(writtenAt(50, 22), (QList<int>{1, 6, 11, 16, 21}));
    // Ten-millisecond steps change nothing: the limit is time, not calls.
    const QList<int> written = writtenAt(10, 50);
    // The last write came at 1050 ms and the first series ended at 1100 ms. The next write is due
    // at 1300 ms, 20 short steps later, and the one after it another 25 steps on.
    QCOMPARE(written, (QList<int>{20, 45}));
}

void TestSegments::failuresLoggedOncePerCode_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("code");
    QTest::newRow("LED device gone") << false << -1;
    // /dev/full can be opened, but writing to it fails for lack of space, which gives another code
    // than a missing file.
    QTest::newRow("write fails") << true << -2;
}

void TestSegments::failuresLoggedOncePerCode()
{
    QFETCH(bool, full);
    QFETCH(int, code);
    LedTree tree;
    FakeClock clock;
    tree.addPca({"outlet1-red/brightness"});
    const QString file = tree.pcaFile(RedFile);
    // Created before the segment, so that a failed write in the constructor counts towards the
    // single expected line.
    LoggedLines log;
    auto segment = std::make_shared<LedSegmentSysfs>(full ? QStringLiteral("/dev/full") : file, 2);
    // A 100 ms period has two samples, one dark and one lit, so the level changes at each step. A
    // steady level would be written less often and give fewer failures to suppress.
    segment->setIndication({Blink, 0, 0, 100, Off});
    // Removed after construction, so the constructor's own write still finds the file and logs
    // nothing.
    if (!full)
        QVERIFY(QDir(QFileInfo(file).path()).removeRecursively());
    for (int k = 0; k < 12; ++k) {
        clock.advance(50);
        segment->update();
    }
    const QString failed =
        QStringLiteral("<3>[flarion.ledsegment] _setValue Failed to update \"%1\" "
                       ". Error code: %2")
            .arg(segment->path())
            .arg(code);
    QCOMPARE(log.count(failed), 1);
    QCOMPARE(log.lines().size(), 1);
    // /dev/full does not recover, so the second half applies to the removed file alone.
    if (full)
        return;

    QVERIFY(tree.write(file, "0"));
    for (int k = 0; k < 12; ++k) {
        clock.advance(50);
        segment->update();
    }
    QCOMPARE(log.count(QStringLiteral("<6>[flarion.ledsegment] _setValue \"%1\" successfully "
                                      "updated after previously being unavailable.")
                           .arg(file)),
             1);
    // The earlier failure plus one recovery line: the writes after the first successful one stay
    // silent.
    QCOMPARE(log.lines().size(), 2);
}

void TestSegments::wallClockSetForward()
{
    LedTree tree;
    FakeClock clock;
    tree.addPca({"outlet1-red/brightness"});
    LedSegmentSysfs segment(tree.pcaFile(RedFile), 2);
    segment.setIndication({Blink, 0, 10, 1000, Off});
    QList<int> lit;
    for (int k = 1; k <= 240; ++k) {
        // One hour is a whole number of 1000 ms periods, so the jump leaves the phase as it was
        // and can affect just the end. An end kept in wall time would be passed at once; here it
        // must still come 10 s after the start.
        if (k == 50)
            clock.setWallForward(3600 * 1000);
        clock.advance(50);
        segment.update();
        if (tree.readPca(RedFile) == QLatin1String("255"))
            lit << k;
    }
    // Still blinking in its last period, dark from its end (10 s, step 200) on.
    QVERIFY(lit.contains(190));
    // Step 199 is 950 ms into the tenth period, its last lit sample.
    QCOMPARE(lit.last(), 199);
    QVERIFY(segment.isFinished());
}

void TestSegments::finishedWithoutEnd()
{
    FakeClock clock;
    LedTree tree;
    tree.addPca({"outlet1-red/brightness"});
    LedSegmentSysfs sysfs(tree.pcaFile(RedFile), 2);
    QuenbyLedSegment quenby(2);
    // The casts give the list one element type; from two different pointer types none could be
    // deduced.
    for (ILedSegment* segment :
         {static_cast<ILedSegment*>(&sysfs), static_cast<ILedSegment*>(&quenby)})
        segment->setIndication({Blink, 0, 2, 1000, On});
    // 45 steps are 2250 ms. The two periods end at 2000 ms, which leaves a few steps for the final
    // effect to be taken and shown.
    for (int k = 0; k < 45; ++k) {
        clock.advance(50);
        sysfs.update();
        quenby.update();
    }
    // Both run their final effect without end now; only the sysfs kind counts that as finished.
    QCOMPARE(quenby.value(), 255);
    QCOMPARE(tree.readPca(RedFile), QStringLiteral("255"));
    QVERIFY(sysfs.isFinished());
    QVERIFY(!quenby.isFinished());
}

void TestSegments::sharedCross_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("shown");
    // A step names the outlet group and what it sends the cross: B blink, O on, - a map
    // without red (the off indication). After each step: the effect the cross shows.
    QTest::newRow("last claim wins, off when both release")
        << QStringList{"1B", "2O", "2-", "1-"} << QList<int>{Blink, On, On, Off};
    // Group 2 holds no claim, so its release changes nothing and the blink of group 1 stays.
    QTest::newRow("release of a group that never claimed")
        << QStringList{"1B", "2-", "1O"} << QList<int>{Blink, Blink, On};
    // Claims are held per group and not counted: the second replaces the first, and one release
    // turns the cross off.
    QTest::newRow("claim twice, one release")
        << QStringList{"1B", "1O", "1-"} << QList<int>{Blink, On, Off};
    QTest::newRow("release by the only claimant") << QStringList{"2O", "2-"} << QList<int>{On, Off};
}

void TestSegments::sharedCross()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, shown);
    LedTree tree;
    FakeClock clock;
    tree.addPca({"outlet-red/brightness"});
    auto cross = std::make_shared<SharedLedSegmentSysfs>(
        tree.pcaFile(QStringLiteral("outlet-red/brightness")), 2);
    std::shared_ptr<LedGroup> outlets[2] = {std::make_shared<LedGroup>(),
                                            std::make_shared<LedGroup>()};
    for (const auto& group : outlets)
        group->addSegment(cross);
    QList<int> seen;
    for (const QString& step : steps) {
        // The first character is the group number and must be 1 or 2, as it indexes the array of
        // two.
        const auto& group = outlets[step.at(0).digitValue() - 1];
        const QChar what = step.at(1);
        IndicationMap map;
        if (what == QLatin1Char('B'))
            map.insert(2, {Blink, 0, 0, 1000, Off});
        else if (what == QLatin1Char('O'))
            map.insert(2, {On, 0, 0, 1000, Off});
        group->setPersistentIndication(map);
        // Read right after the call, with no update between. In the first row the cross keeps On
        // after group 2 releases: the remaining claim of group 1 holds it lit, but the earlier
        // Blink is not brought back.
        seen << cross->indication().effect;
    }
    QCOMPARE(seen, shown);
}

void TestSegments::releaseOfVanishedGroup()
{
    LedTree tree;
    FakeClock clock;
    tree.addPca({"outlet-red/brightness"});
    auto cross = std::make_shared<SharedLedSegmentSysfs>(
        tree.pcaFile(QStringLiteral("outlet-red/brightness")), 2);
    auto stays = std::make_shared<LedGroup>();
    stays->addSegment(cross);
    {
        auto goes = std::make_shared<LedGroup>();
        goes->addSegment(cross);
        // Claims the cross; the group then disappears at the end of the block without having sent
        // a release.
        goes->setPersistentIndication({{2, {On, 0, 0, 1000, Off}}});
    }
    // This group made no claim itself, and sharedCross() shows that such a release leaves a living
    // group's claim standing. Off here therefore means that the claim of the vanished group no
    // longer counts.
    stays->setPersistentIndication({});
    QCOMPARE(cross->indication().effect, int(Off));
}

QTEST_GUILESS_MAIN(TestSegments)
#include "tst_segments.moc"
