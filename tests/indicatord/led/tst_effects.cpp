/*
 * Checks how indications turn into LED levels, from the pure functions up to stepped segments. Two
 * data-driven tests pin percentToLevel() and the sample tables directly; the rest build a Symbol,
 * give its group an indication, then alternate a 50 ms clock advance with group->update() and read
 * the brightness files back. Expected and measured levels are lists with one entry per step, the
 * expected ones expanded from run text by runs().
 */
#include "fakeclock.h"
#include "indication.h"
#include "ledgroup.h"
#include "ledsegmentsysfs.h"
#include "ledtree.h"

#include <QTest>

#include <memory>

// Indications as levels over time: the brightness table, the sample tables, and what a group of
// sysfs segments shows step by step on the fake clock.
class TestEffects : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void percentToLevel_data();
    void percentToLevel();
    void sampleTables_data();
    void sampleTables();
    void timeline_data();
    void timeline();
    void maxBrightnessRestarts();
    void temporaryReturnsAfterOneDarkStep();
    void endlessTemporaryEndsAtNextStep();
};

namespace {

// Levels of steps 1..n written as runs: "1-9:0 10-19:255".
QList<int> runs(const QString& text, int steps)
{
    // Entry 0 is a filler so that steps can be indexed from 1; mid(1) drops it. A step that no run
    // covers stays -1 and fails the comparison. A run must not reach past steps, or levels[k] is
    // out of range.
    QList<int> levels(steps + 1, -1);
    for (const QString& run : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = run.split(QLatin1Char(':'));
        const QStringList range = parts.at(0).split(QLatin1Char('-'));
        const int from = range.at(0).toInt();
        const int to = range.size() > 1 ? range.at(1).toInt() : from;
        for (int k = from; k <= to; ++k)
            levels[k] = parts.at(1).toInt();
    }
    return levels.mid(1);
}

// One outlet symbol on a LED tree: green 0, blue 1, red 2; the clock starts on a whole second
// so that a period's phase begins with step 0.
struct Symbol {
    // Declared before the group, so destroyed after it: the segments write 0 to their files when
    // they go, and the files must still be there.
    LedTree tree;
    FakeClock clock;
    std::shared_ptr<LedGroup> group = std::make_shared<LedGroup>();

    Symbol()
    {
        tree.addPca(
            {"outlet1-green/brightness", "outlet1-blue/brightness", "outlet1-red/brightness"});
        group->addSegment(std::make_shared<LedSegmentSysfs>(
            tree.pcaFile(QStringLiteral("outlet1-green/brightness")), 0));
        group->addSegment(std::make_shared<LedSegmentSysfs>(
            tree.pcaFile(QStringLiteral("outlet1-blue/brightness")), 1));
        group->addSegment(std::make_shared<LedSegmentSysfs>(
            tree.pcaFile(QStringLiteral("outlet1-red/brightness")), 2));
    }
    int level(const char* colour) const
    {
        return tree.readPca(QStringLiteral("outlet1-%1/brightness").arg(QLatin1String(colour)))
            .toInt();
    }
    // Steps the group n times, 50 ms apart, and returns the level of one colour after each.
    QList<int> steps(int n, const char* colour)
    {
        QList<int> levels;
        for (int k = 0; k < n; ++k) {
            // The clock moves before the update, so the first entry is the level 50 ms after the
            // call, not at the moment of it.
            clock.advance(50);
            group->update();
            levels << level(colour);
        }
        return levels;
    }
};

} // namespace

void TestEffects::percentToLevel_data()
{
    QTest::addColumn<qint64>("percent");
    QTest::addColumn<int>("level");
    // Percentages above 100 give level 0, not full brightness. The negative rows become large
    // unsigned numbers in the cast, -1 for instance 4294967295, and so fall under the same rule.
    const QList<QPair<qint64, int>> rows = {{0, 0},   {1, 15},   {2, 16},   {10, 20},  {25, 30},
                                            {50, 61}, {75, 125}, {90, 192}, {99, 248}, {100, 255},
                                            {101, 0}, {255, 0},  {-1, 0},   {-50, 0}};
    for (const auto& [percent, level] : rows)
        QTest::addRow("%lld", percent) << percent << level;
}

void TestEffects::percentToLevel()
{
    QFETCH(qint64, percent);
    QFETCH(int, level);
    // The leading :: is needed: inside the class the bare name means this test slot.
    QCOMPARE(int(::percentToLevel(static_cast<quint32>(percent))), level);
}

void TestEffects::sampleTables_data()
{
    QTest::addColumn<bool>("fade");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("high");
    QTest::addColumn<SampleTable>("samples");
    // The low half comes first with count / 2 samples, so an odd count gives the extra sample to
    // the high level: 5 samples are 2 low and 3 high, and a single sample is high.
    QTest::newRow("blink 5") << false << 5 << 255 << SampleTable{0, 0, 255, 255, 255};
    QTest::newRow("blink 1") << false << 1 << 255 << SampleTable{255};
    QTest::newRow("blink 0") << false << 0 << 255 << SampleTable{};
    QTest::newRow("blink 20") << false << 20 << 255 << (SampleTable(10, 0) + SampleTable(10, 255));
    QTest::newRow("fade 0") << true << 0 << 255 << SampleTable{};
    QTest::newRow("fade 1") << true << 1 << 255 << SampleTable{0};
    QTest::newRow("fade 3") << true << 3 << 255 << SampleTable{0, 0, 0};
    // The rise fits 5 × (255 / 5)^(k / 9) for k = 0 to 9, rounded: k = 1 gives 7.7, so 8, and k =
    // 8 gives 164.8, so 165. It starts at 5, not at the low level 0.
    const SampleTable up{5, 8, 12, 19, 29, 44, 69, 106, 165, 255};
    SampleTable full = up;
    // The fall mirrors the rise, so the peak stands twice. The loop reads the separate list up,
    // since appending to full while iterating over it could invalidate the iterators.
    for (auto it = up.crbegin(); it != up.crend(); ++it)
        full << *it;
    QTest::newRow("fade 20") << true << 20 << 255 << full;
    // An odd count leaves one sample over after the two halves; it gets the low level.
    QTest::newRow("fade 21") << true << 21 << 255 << (full + SampleTable{0});
    QTest::newRow("fade 20 at 50 %")
        << true << 20 << 61
        << SampleTable{5, 7, 9, 12, 15, 20, 26, 35, 46, 61, 61, 46, 35, 26, 20, 15, 12, 9, 7, 5};
    // With a high level of 0 the curve runs down from 5 to 1 and back, so the table holds no 0.
    QTest::newRow("fade 20 dark") << true << 20 << 0 << SampleTable{5, 4, 3, 3, 2, 2, 2, 1, 1, 1,
                                                                    1, 1, 1, 2, 2, 2, 3, 3, 4, 5};
}

void TestEffects::sampleTables()
{
    QFETCH(bool, fade);
    QFETCH(int, count);
    QFETCH(int, high);
    QFETCH(SampleTable, samples);
    QCOMPARE(fade ? makeFadeSamples(count, 0, high) : makeBlinkSamples(count, 0, high), samples);
}

void TestEffects::timeline_data()
{
    // The fields are, in order, the effect, the delay in ms, the number of periods (0 for no end),
    // the period in ms, and the final effect taken after the last period.
    QTest::addColumn<Indication>("indication");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("levels");
    // Step k is 50 k ms after the indication was taken; the period's phase starts at step 0.
    QTest::newRow("3 blinks, then off")
        << Indication{Blink, 0, 3, 1000, Off} << 70
        << "1-9:0 10-19:255 20-29:0 30-39:255 40-49:0 50-59:255 60-70:0";
    // The step after the end takes the final effect and writes nothing; it shows from the next.
    QTest::newRow("3 blinks, then on")
        << Indication{Blink, 0, 3, 1000, On} << 70
        << "1-9:0 10-19:255 20-29:0 30-39:255 40-49:0 50-59:255 60-61:0 62-70:255";
    // Step 0 has the first sample, 5, and is not measured, so the list begins with the second, 8.
    // Step 20 is 1000 ms on and wraps to the first sample, which is why 5 stands twice at the end.
    QTest::newRow("fade, 20 samples")
        << Indication{Fade, 0, 0, 1000, Off} << 20
        << "1:8 2:12 3:19 4:29 5:44 6:69 7:106 8:165 9:255 10:255 11:165 12:106 13:69 14:44 "
           "15:29 16:19 17:12 18:8 19:5 20:5";
    // The step that falls exactly on the delay is still dark: step 10 is at 500 ms, and the light
    // comes at step 11.
    QTest::newRow("on after 500 ms")
        << Indication{On, 500, 0, 1000, Off} << 14 << "1-10:0 11-14:255";
    QTest::newRow("on after 1000 ms")
        << Indication{On, 1000, 0, 1000, Off} << 24 << "1-20:0 21-24:255";
    // 40 ms hold no whole 50 ms sample, so the segment stays dark.
    QTest::newRow("period under 50 ms") << Indication{Fade, 0, 0, 40, Off} << 5 << "1-5:0";
    QTest::newRow("period 0") << Indication{Blink, 0, 0, 0, Off} << 5 << "1-5:0";
    // 60000 periods of 60 s: an end computed in 32 bits would lie in the past.
    QTest::newRow("end beyond 32 bits")
        << Indication{Blink, 0, 60000, 60000, Off} << 1220 << "1-599:0 600-1199:255 1200-1220:0";
}

void TestEffects::timeline()
{
    QFETCH(Indication, indication);
    QFETCH(int, steps);
    QFETCH(QString, levels);
    Symbol symbol;
    symbol.group->setPersistentIndication({{2, indication}});
    QCOMPARE(symbol.steps(steps, "red"), runs(levels, steps));
}

void TestEffects::maxBrightnessRestarts()
{
    Symbol symbol;
    symbol.group->setPersistentIndication({{2, {Blink, 0, 3, 1000, Off}}});
    // 30 steps are 1500 ms, so the blink has just begun a high half when the brightness changes.
    // That is why the next list starts with 61, the level for 50 percent, and why the restarted
    // 3000 ms end at step 60.
    symbol.steps(30, "red");
    // Half way: the three periods start again, at the lower level, in the clock's phase.
    symbol.group->setMaxBrightness(50);
    QCOMPARE(symbol.steps(70, "red"),
             runs("1-9:61 10-19:0 20-29:61 30-39:0 40-49:61 50-59:0 60-61:61 62-70:0", 70));
}

void TestEffects::temporaryReturnsAfterOneDarkStep()
{
    Symbol symbol;
    symbol.group->setPersistentIndication({{0, {On, 0, 0, 1000, Off}}});
    symbol.steps(3, "green");
    QCOMPARE(symbol.level("green"), 255);

    // Green has no entry in this map and is dark while the temporary indication runs. Four periods
    // of 500 ms end at step 40; step 41 is the dark step of the change-over, and step 42 lights
    // green again.
    symbol.group->setTemporaryIndication({{2, {Blink, 0, 4, 500, Off}}});
    QList<int> green;
    QList<int> red;
    for (int k = 1; k <= 43; ++k) {
        symbol.clock.advance(50);
        symbol.group->update();
        green << symbol.level("green");
        red << symbol.level("red");
    }
    QCOMPARE(green, runs("1-41:0 42-43:255", 43));
    // The phase follows the clock: the blink was taken 150 ms into a period.
    QCOMPARE(red,
             runs("1:0 2-6:255 7-11:0 12-16:255 17-21:0 22-26:255 27-31:0 32-36:255 37-43:0", 43));
    QVERIFY(!symbol.group->temporaryActive());
}

void TestEffects::endlessTemporaryEndsAtNextStep()
{
    Symbol symbol;
    symbol.group->setPersistentIndication({{1, {On, 0, 0, 1000, Off}}});
    symbol.steps(3, "blue");
    // Zero periods mean no end, and the group does not wait for one: the temporary indication
    // counts as finished at the next step. Green therefore shows no fade sample, and blue returns
    // after one dark step.
    symbol.group->setTemporaryIndication({{0, {Fade, 0, 0, 2000, Off}}});
    QList<int> green;
    QList<int> blue;
    for (int k = 1; k <= 3; ++k) {
        symbol.clock.advance(50);
        symbol.group->update();
        green << symbol.level("green");
        blue << symbol.level("blue");
    }
    QCOMPARE(green, (QList<int>{0, 0, 0}));
    QCOMPARE(blue, (QList<int>{0, 255, 255}));
    QVERIFY(!symbol.group->temporaryActive());
}

// Needs no display, as main() creates a QCoreApplication. The moc file is included afterwards
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestEffects)
#include "tst_effects.moc"
