// The tree file's check, as the station controller's start and the web's upload share it: the
// fallbacks under every fuse, and the forms the reader would otherwise take other than written.

#include "kntreefile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// The root fuse, which names itself as its parent. Its 32 A are the limit behind the sums at site
// in the rows below.
const QByteArray Site = "[site]\ntype=fuse\nrating=32\nparent=site\n";

// A station below parent with three-phase outlets at these fallbacks.
QByteArray station(const char* name, const char* parent, QList<int> fallbacks)
{
    // The layout of a QSettings array: a size, then entries numbered from 1 with backslashes
    // between the levels. Fallbacks {10, 10} give outlet\size=2 and a fallback_current of 10 for
    // outlets 1 and 2, each connected to all three phases.
    QByteArray text =
        QByteArray("[") + name + "]\ntype=station\nparent=" + parent +
        "\nrating=32\nPhaseRotation=RST\noutlet\\size=" + QByteArray::number(fallbacks.size()) +
        "\n";
    for (int i = 0; i < fallbacks.size(); ++i)
        text += "outlet\\" + QByteArray::number(i + 1) + "\\connections=1, 2, 3\noutlet\\" +
                QByteArray::number(i + 1) +
                "\\fallback_current=" + QByteArray::number(fallbacks.at(i)) + "\n";
    return text;
}
} // namespace

// Two tables of tree texts and one case of its own. The fallbacks rows are well formed and differ
// in their sums per fuse and phase; the forms rows test what read() accepts. Both also ask
// uploadError(), which has to give the same verdict as the separate steps.
class TestKnTreeFile : public QObject {
    Q_OBJECT
private slots:
    void fallbacks_data();
    void fallbacks();
    void forms_data();
    void forms();
    void fitFallbacks();

private:
    std::unique_ptr<QSettings> _tree(const QByteArray& text);
    QTemporaryDir m_dir;
    int m_file = 0;
};

// QSettings reads the INI format from a file, so the text goes through one. The counter gives each
// call a new name, so no row sees the text or the cached values of another. Null when the file
// cannot be written.
std::unique_ptr<QSettings> TestKnTreeFile::_tree(const QByteArray& text)
{
    const QString path = m_dir.filePath(QStringLiteral("tree%1.ini").arg(++m_file));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(text);
    file.close();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Each row is a whole tree and the exact first line expected, empty when every fuse holds. A fuse
// answers for everything below it, phase by phase. In the row through nested branches, a1 carries
// 10 of 10 A, a 10 + 6 = 16 of 16 A and b 6 of 16 A, while site gets 10 + 6 + 6 = 22 A against 20
// A.
void TestKnTreeFile::fallbacks_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("refusal"); // empty: the tree runs as written

    QTest::newRow("fit") << Site + station("st1", "site", {10, 10}) << "";
    // 16 + 16 = 32 A equals the rating, which still fits: only a sum above it is refused.
    QTest::newRow("fit to the ampere") << Site + station("st1", "site", {16, 16}) << "";
    QTest::newRow("above on three phases")
        << Site + station("st1", "site", {16, 17})
        << "the fallback currents below fuse site sum to 33 A on L1, above its rating of 32 A";
    // Two single-phase outlets: on one phase they add up, on two they do not.
    const QByteArray branch = Site +
                              "[sub]\ntype=fuse\nrating=8\nparent=site\n"
                              "[st1]\ntype=station\nparent=sub\nrating=32\n"
                              "PhaseRotation=RST\noutlet\\size=2\n"
                              "outlet\\1\\fallback_current=6\noutlet\\2\\fallback_current=6\n"
                              "outlet\\1\\connections=\"0,2,0\"\n";
    // Both outlets sit on L2 alone, so 6 + 6 = 12 A meet the 8 A of sub, although site with its 32
    // A would hold.
    QTest::newRow("above on one phase")
        << branch + "outlet\\2\\connections=\"0,2,0\"\n"
        << "the fallback currents below fuse sub sum to 12 A on L2, above its rating of 8 A";
    // The same currents with the second outlet on L3: 6 A on each of two phases, below 8 A.
    QTest::newRow("on two phases") << branch + "outlet\\2\\connections=\"0,0,3\"\n"
                                   << "";
    // A switching outlet falls back on the conductor its output names, which the station's
    // rotation puts on a site phase: L1 of an STR station is the site's L2.
    QTest::newRow("switching on its own phase")
        << branch + "outlet\\2\\connections=Switch\noutlet\\2\\fallback_output=2\n"
        << "";
    // Output 2 stands for the station's L1. In the row above, RST leaves that on the site's L1,
    // away from the other outlet on L2. Here STR moves it to L2, where the second outlet already
    // is, and 6 + 6 = 12 A. The list "0,2,0" names the site's phase directly and is not rotated
    // again.
    QTest::newRow("switching on the rotated phase of its station")
        << Site + "[sub]\ntype=fuse\nrating=8\nparent=site\n"
                  "[st1]\ntype=station\nparent=sub\nPhaseRotation=STR\noutlet\\size=2\n"
                  "outlet\\1\\connections=Switch\noutlet\\1\\fallback_output=2\n"
                  "outlet\\1\\fallback_current=6\n"
                  "outlet\\2\\connections=\"0,2,0\"\noutlet\\2\\fallback_current=6\n"
        << "the fallback currents below fuse sub sum to 12 A on L2, above its rating of 8 A";
    // Every conductor of the station on one site phase: its outlet's fallback three times there.
    QTest::newRow("three conductors on one phase")
        << Site + "[sub]\ntype=fuse\nrating=16\nparent=site\n"
                  "[st1]\ntype=station\nparent=sub\nPhaseRotation=RRR\noutlet\\size=1\n"
                  "outlet\\1\\fallback_current=6\n"
        << "the fallback currents below fuse sub sum to 18 A on L1, above its rating of 16 A";
    // Outlet 1 has a current but output 0, outlet 2 switches and names no output. Either 16 A
    // would break the 8 A of sub if it were counted, so an empty refusal shows that neither is.
    QTest::newRow("no fallback output or current counts nothing")
        << Site + "[sub]\ntype=fuse\nrating=8\nparent=site\n"
                  "[st1]\ntype=station\nparent=sub\nPhaseRotation=RST\noutlet\\size=2\n"
                  "outlet\\1\\fallback_current=16\noutlet\\1\\fallback_output=0\n"
                  "outlet\\2\\connections=Switch\noutlet\\2\\fallback_current=16\n"
        << "";
    // Every branch fits, their sum at the root does not.
    QTest::newRow("through nested branches")
        << "[site]\ntype=fuse\nrating=20\nparent=site\n"
           "[a]\ntype=fuse\nrating=16\nparent=site\n[a1]\ntype=fuse\nrating=10\nparent=a\n"
           "[b]\ntype=fuse\nrating=16\nparent=site\n" +
               station("st1", "a1", {10}) + station("st2", "a", {6}) + station("st3", "b", {6})
        << "the fallback currents below fuse site sum to 22 A on L1, above its rating of 20 A";
    // The overload lies two levels below the root: a1 gets 6 + 6 = 12 A against 10 A, while the
    // same 12 A fit a with 16 A and site with 63 A. Checking the root alone would miss it.
    QTest::newRow("a nested branch above its rating")
        << "[site]\ntype=fuse\nrating=63\nparent=site\n"
           "[a]\ntype=fuse\nrating=16\nparent=site\n[a1]\ntype=fuse\nrating=10\nparent=a\n" +
               station("st1", "a1", {6, 6})
        << "the fallback currents below fuse a1 sum to 12 A on L1, above its rating of 10 A";
}

void TestKnTreeFile::fallbacks()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, refusal);
    auto settings = _tree(ini);
    const std::optional<KnTreeFile::Tree> tree = KnTreeFile::read(*settings);
    // An overloaded tree still has to be read: the sums are a step of their own after the form.
    QVERIFY(tree);
    const QStringList lines = KnTreeFile::fallbackOverloads(*tree);
    // value(0) of an empty list is an empty string, so one comparison serves the trees that fit
    // and those that do not.
    QCOMPARE(lines.value(0), refusal);
    QCOMPARE(KnTreeFile::uploadError(*settings).value_or(QString()), refusal);
}

void TestKnTreeFile::forms_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("refusal"); // empty: taken as written

    // Valid up to the rotation, which the rotation rows add themselves; rst completes it for the
    // others. Each refused row then has a single flaw, and the message can only come from that.
    const QByteArray head = Site + "[st1]\ntype=station\nparent=site\nrating=32\n";
    const QByteArray rst = head + "PhaseRotation=RST\n";
    QTest::newRow("negative fuse rating") << Site + "[sub]\ntype=fuse\nrating=-5\nparent=site\n"
                                          << "the rating of fuse sub is not a whole number: -5";
    QTest::newRow("fuse without rating") << Site + "[sub]\ntype=fuse\nparent=site\n"
                                         << "fuse sub has no rating";
    QTest::newRow("negative station rating")
        << Site + "[st1]\ntype=station\nparent=site\nrating=-1\n"
        << "the rating of st1 is not a whole number of 0 or more: -1";
    QTest::newRow("station rating not a number")
        << Site + "[st1]\ntype=station\nparent=site\nrating=lots\n"
        << "the rating of st1 is not a whole number of 0 or more: lots";
    // A station may leave its rating out, unlike the fuse above; what it does give must be a whole
    // number of 0 or more.
    QTest::newRow("station without rating") << Site + "[st1]\ntype=station\nparent=site\n"
                                            << "";
    QTest::newRow("outlet count not a number")
        << rst + "outlet\\size=banana\noutlet\\1\\connections=1,2,3\n"
        << "the outlet\\size of st1 is banana, not a whole number from 0 to 2";
    // A proper number, but more than the 2 outlets a station can have, so it gets the same message
    // as text that is no number.
    QTest::newRow("nine outlets, one listed")
        << rst + "outlet\\size=9\noutlet\\1\\connections=1,2,3\n"
        << "the outlet\\size of st1 is 9, not a whole number from 0 to 2";
    QTest::newRow("negative outlet count")
        << rst + "outlet\\size=-1\n"
        << "the outlet\\size of st1 is -1, not a whole number from 0 to 2";
    QTest::newRow("outlet listed beyond the count")
        << rst + "outlet\\size=1\noutlet\\1\\connections=1,2,3\noutlet\\2\\connections=1,2,3\n"
        << "st1 lists outlet 2 beyond its outlet\\size of 1";
    // A missing count is taken as 0, so even the first outlet lies beyond it and is reported, not
    // silently ignored.
    QTest::newRow("outlet listed without a count")
        << rst + "outlet\\1\\connections=1,2,3\n"
        << "st1 lists outlet 1 beyond its outlet\\size of 0";
    // The reverse is allowed: outlets within the count need no keys of their own.
    QTest::newRow("outlets counted, not listed") << rst + "outlet\\size=2\n"
                                                 << "";
    QTest::newRow("priority not a number")
        << rst + "outlet\\size=1\noutlet\\1\\priority=banana\n"
        << "the priority of outlet 1 of st1 is not a whole number from -9 to 9: banana";
    // One past the upper end of -9 to 9. The row after it takes -9, so the ends belong to the
    // range.
    QTest::newRow("priority beyond the outlet's range")
        << rst + "outlet\\size=1\noutlet\\1\\priority=10\n"
        << "the priority of outlet 1 of st1 is not a whole number from -9 to 9: 10";
    QTest::newRow("priority at the edge") << rst + "outlet\\size=1\noutlet\\1\\priority=-9\n"
                                          << "";
    QTest::newRow("negative EMS fallback")
        << Site + "ems=mqtt:ems\nemsfallback=-1\n"
        << "the emsfallback of site is not a whole number of 0 or more: -1";
    QTest::newRow("EMS fallback not a number")
        << Site + "ems=mqtt:ems\nemsfallback=six\n"
        << "the emsfallback of site is not a whole number of 0 or more: six";
    // 0 is a real value here and the lowest one accepted; -1 above is the first one refused.
    QTest::newRow("EMS fallback 0") << Site + "ems=mqtt:ems\nemsfallback=0\n"
                                    << "";
    // QSettings merges sections of the same name, so the second [st1] would quietly turn the
    // rating of 32 into 16. The fuse between the two shows that they need not be neighbours to be
    // found.
    QTest::newRow("section given twice")
        << rst + "outlet\\size=1\n[sub]\ntype=fuse\nrating=16\nparent=site\n[st1]\nrating=16\n"
        << "the section [st1] is given twice";
    QTest::newRow("unknown phase rotation")
        << head + "PhaseRotation=XYZ\noutlet\\size=1\noutlet\\1\\connections=1,2,3\n"
        << "the PhaseRotation of st1 is no known rotation: XYZ";
    // A key without a value is not an unknown rotation: it passes, while XYZ above is refused.
    QTest::newRow("empty phase rotation is derived")
        << head + "PhaseRotation=\noutlet\\size=1\noutlet\\1\\connections=1,2,3\n"
        << "";
    // Case does not matter in a rotation.
    QTest::newRow("rotation in small letters") << head + "PhaseRotation=rst\noutlet\\size=1\n"
                                               << "";
}

void TestKnTreeFile::forms()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, refusal);
    auto settings = _tree(ini);
    QString error;
    const std::optional<KnTreeFile::Tree> tree = KnTreeFile::read(*settings, &error);
    // For a tree that is taken, the refusal is empty and read() must leave the error empty too.
    QCOMPARE(error, refusal);
    // A tree comes back exactly when there is no refusal, so a caller never gets half of one along
    // with an error.
    QCOMPARE(tree.has_value(), refusal.isEmpty());
    // uploadError() also checks the fallback sums, so a row that is taken must pass those as well.
    QCOMPARE(KnTreeFile::uploadError(*settings).value_or(QString()), refusal);
}

// Only sub is overloaded: st1 through deep and st2 directly give 6 + 6 = 12 A against 10 A. deep
// carries 6 of 32 A, and site 12 + 16 = 28 of 32 A.
void TestKnTreeFile::fitFallbacks()
{
    auto settings = _tree("[site]\ntype=fuse\nrating=32\nparent=site\n"
                          "[sub]\ntype=fuse\nrating=10\nparent=site\n"
                          "[deep]\ntype=fuse\nrating=32\nparent=sub\n" +
                          station("st1", "deep", {6}) + station("st2", "sub", {6}) +
                          station("st3", "site", {16}));
    std::optional<KnTreeFile::Tree> tree = KnTreeFile::read(*settings);
    QVERIFY(tree);
    // Changes the tree in place and returns the overloads as they were before the change.
    const QStringList lines = KnTreeFile::fitFallbacks(*tree);
    QCOMPARE(lines, QStringList{"the fallback currents below fuse sub sum to 12 A on L1, above "
                                "its rating of 10 A"});
    // Keyed by name, so the order of the stations in the tree does not matter. Each station here
    // has one outlet, so the first one tells all.
    QMap<QString, int> fallbacks;
    for (const KnTreeFile::StationSpec& each : tree->stations)
        fallbacks.insert(each.name, each.outlets.first().fallbackCurrent);
    // Below the branch everything falls back to 0 A; the rest keeps its fallback.
    QCOMPARE(fallbacks, (QMap<QString, int>{{"st1", 0}, {"st2", 0}, {"st3", 16}}));
    // The changed tree must pass the check that found the overload: sub now carries 0 A and site
    // the 16 A of st3.
    QVERIFY(KnTreeFile::fallbackOverloads(*tree).isEmpty());
}

QTEST_GUILESS_MAIN(TestKnTreeFile)
#include "tst_kntreefile.moc"
