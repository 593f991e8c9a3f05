/*
 * Feeds a StateHandler with states and codes and compares what a RecordingPanel was told with
 * tables of expected indication maps. Each method ending in _data fills rows, and the method of
 * the same name without the ending runs once per row with its own panel and handler, so no port
 * state leaks from one row to the next. The board is handed to the handler as a callable, which
 * lets one test walk several boards. Log lines caught by LoggedLines are the second thing
 * observed; for the buzzer they are the source of the states checked.
 */
#include "buzzer.h"
#include "ledtree.h"
#include "loggedlines.h"
#include "recordinglines.h"
#include "recordingpanel.h"
#include "statehandler.h"

#include <QTest>

#include <memory>

using Call = RecordingPanel::Call;
// Needed to put QList<Call> in a test column: Qt registers a list type by itself once its element
// type is declared.
Q_DECLARE_METATYPE(RecordingPanel::Call)

// The state handler's tables walked against a recording panel: charge state × board, the
// Tarvik cross rule, the outlet codes, and the RFID codes with their beeps.
class TestStateHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chargeStates_data();
    void chargeStates();
    void quenbyUnknownStateMessages();
    void sharedCrossRule_data();
    void sharedCrossRule();
    void outletCodes_data();
    void outletCodes();
    void rfidCodes_data();
    void rfidCodes();
};

namespace {
// SlowBlink and FastBlink differ only in the fourth value, 1000 against 500, while ThreeThenSteady
// also changes the third to 3 and ends with On instead of Off. The expected maps compare these
// values field for field, so a changed timing in the handler fails here.
constexpr Indication Steady{On, 0, 0, 1000, Off};
constexpr Indication Dark = OffIndication;
constexpr Indication SlowBlink{Blink, 0, 0, 1000, Off};
constexpr Indication FastBlink{Blink, 0, 0, 500, Off};
constexpr Indication Fading{Fade, 0, 0, 2000, Off};
constexpr Indication ThreeThenSteady{Blink, 0, 3, 500, On};
// AllDark and BlueFade name indicators 0, 1 and 2 one by one. An entry holding Dark is not the
// same as a missing entry: the empty maps expected for Tarvik and Belcor would not compare equal
// to AllDark.
const IndicationMap AllDark{{0, Dark}, {1, Dark}, {2, Dark}};
const IndicationMap BlueFade{{1, Fading}, {0, Dark}, {2, Dark}};

// Used for row names; a value that is neither Tarvik nor Belcor falls through to Quenby.
QString boardName(BoardVariant board)
{
    return board == BoardVariant::Tarvik   ? QStringLiteral("Tarvik")
           : board == BoardVariant::Belcor ? QStringLiteral("Belcor")
                                           : QStringLiteral("Quenby");
}
} // namespace

void TestStateHandler::chargeStates_data()
{
    // The last column is the map expected for port 2; the three before it are the inputs of the
    // row.
    QTest::addColumn<BoardVariant>("board");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("vantrel"); // null: no settings file
    QTest::addColumn<IndicationMap>("map");
    // The index in this list is the charge state, so the order must not change: common[9] is a
    // fast blink on indicator 0 and common[16], the last, a slow blink on indicator 2. Entry 5
    // only holds the place, as the loop below skips it.
    const QList<IndicationMap> common = {{{0, Steady}},          {{1, Fading}},
                                         {{1, Steady}},          {{1, Steady}},
                                         {{2, Steady}},          {},
                                         {{0, ThreeThenSteady}}, {{1, Steady}},
                                         {{1, Steady}},          {{0, FastBlink}},
                                         {{2, Steady}},          {{1, Steady}},
                                         {{0, Steady}},          {{1, Steady}},
                                         {{1, Steady}},          {},
                                         {{2, SlowBlink}}};
    for (BoardVariant board : {BoardVariant::Tarvik, BoardVariant::Belcor}) {
        // State 5 depends on the settings file and gets its own rows further down. QByteArray("")
        // is empty but not null, so these rows run with a settings file that has no keys.
        for (int state = 0; state < common.size(); ++state)
            if (state != 5)
                QTest::addRow("%s %d", qPrintable(boardName(board)), state)
                    << board << state << QByteArray("") << common[state];
        // The list ends at 16, so 17 and 18 lie just past it and -1 before it. The panel is still
        // called for them, with an empty map.
        for (int state : {17, 18, -1})
            QTest::addRow("%s %d", qPrintable(boardName(board)), state)
                << board << state << QByteArray("") << IndicationMap{};
        // With the key set to true, state 5 keeps indicator 0 steady. The next two rows show that
        // false and a missing file both give the empty map, so an absent setting counts as false.
        QTest::addRow("%s Disabled, keep green", qPrintable(boardName(board)))
            << board << 5 << QByteArray("KeepGreenPlugLitWhenUnavailable=true\n")
            << IndicationMap{{0, Steady}};
        QTest::addRow("%s Disabled, keep green false", qPrintable(boardName(board)))
            << board << 5 << QByteArray("KeepGreenPlugLitWhenUnavailable=false\n")
            << IndicationMap{};
        QTest::addRow("%s Disabled, no settings file", qPrintable(boardName(board)))
            << board << 5 << QByteArray() << IndicationMap{};
    }
    // Quenby's states fall into three groups, each sharing one map. Values outside the known
    // states, such as -3 and 40, end in the all-dark group.
    const QList<QPair<QList<int>, IndicationMap>> quenby = {
        {{0, 3, 5, 6, 9, 12}, {{0, Steady}}},
        {{1, 2, 7, 8}, BlueFade},
        {{4, 10, 16, 11, 13, 14, 15, 17, -3, 40}, AllDark}};
    for (const auto& [states, map] : quenby)
        for (int state : states)
            QTest::addRow("Quenby %d", state)
                << BoardVariant::Quenby << state << QByteArray("") << map;
    // The same key that darkens the other two boards has no effect here: state 5 stays steady on
    // indicator 0 even with false.
    QTest::newRow("Quenby Disabled, keep green false")
        << BoardVariant::Quenby << 5 << QByteArray("KeepGreenPlugLitWhenUnavailable=false\n")
        << IndicationMap{{0, Steady}};
}

void TestStateHandler::chargeStates()
{
    QFETCH(BoardVariant, board);
    QFETCH(int, state);
    QFETCH(QByteArray, vantrel);
    QFETCH(IndicationMap, map);
    // The tree and its settings file are in place before the handler is built, so the row does not
    // depend on when the handler reads them.
    LedTree tree;
    // The check is for null, not for empty: an empty array still creates the file.
    if (!vantrel.isNull())
        QVERIFY(tree.writeAbsolute(QStringLiteral("/mnt/data/etc/vantrel.ini"), vantrel));
    auto panel = std::make_shared<RecordingPanel>();
    StateHandler handler([board] { return board; });
    handler.setState(panel, 2, state);
    // Exactly one call is expected, even where the map is empty. Port 1 was never set, so the
    // Tarvik rows get no extra call for it.
    QCOMPARE(panel->calls, (QList<Call>{{true, 2, map}}));
    // The state is stored as given, unknown ones included. The fallback of -100 occurs in no row,
    // so a port that was not recorded cannot pass by chance.
    QCOMPARE(handler.chargeStates().value(2, -100), state);
}

void TestStateHandler::quenbyUnknownStateMessages()
{
    auto panel = std::make_shared<RecordingPanel>();
    StateHandler handler([] { return BoardVariant::Quenby; });
    LoggedLines log;
    // State 15 gives the same dark map as state 4; only the log tells an unknown state from a
    // known one.
    handler.setState(panel, 1, 15);
    // The last expected line comes from setState, not getStateQuenby, so it does not use this
    // prefix. The double spaces come from qDebug putting a space between items that already end or
    // begin with one.
    const QString at = QStringLiteral("<7>[flarion.statehandler] getStateQuenby ");
    QCOMPARE(log.lines(),
             (QStringList{at + "Setting LED state for port  1  to state:  15",
                          at + "Unknown state:  15  - setting all LEDs off for port  1",
                          at + "Indicator set:  0  with effect:  3",
                          at + "Indicator set:  1  with effect:  3",
                          at + "Indicator set:  2  with effect:  3",
                          "<7>[flarion.statehandler] setState Setting LEDs for port 1 to "
                          "ChargeState 15"}));
    // Faulty is as dark, but known.
    log.clear();
    // The log was cleared first, otherwise the message from state 15 would still be found.
    handler.setState(panel, 1, 4);
    QCOMPARE(log.matching(QStringLiteral("Unknown state")).size(), 0);
}

void TestStateHandler::sharedCrossRule_data()
{
    QTest::addColumn<BoardVariant>("board");
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<Call>>("calls");
    // The additional call expected on Tarvik: port 1, in state 16, gets its slow blink again
    // before port 2 receives its own map. The order in the list is part of the check.
    const Call restore{true, 1, {{2, SlowBlink}}};
    QTest::newRow("Tarvik, port 2 Available")
        << BoardVariant::Tarvik << 0 << QList<Call>{restore, {true, 2, {{0, Steady}}}};
    QTest::newRow("Tarvik, port 2 Faulty")
        << BoardVariant::Tarvik << 4 << QList<Call>{restore, {true, 2, {{2, Steady}}}};
    // With port 2 in state 16 as well, there is no restoring call, just port 2's own.
    QTest::newRow("Tarvik, port 2 Error")
        << BoardVariant::Tarvik << 16 << QList<Call>{{true, 2, {{2, SlowBlink}}}};
    // The same steps on Belcor leave port 1 alone.
    QTest::newRow("Belcor, port 2 Available")
        << BoardVariant::Belcor << 0 << QList<Call>{{true, 2, {{0, Steady}}}};
    QTest::newRow("Belcor, port 2 Faulty")
        << BoardVariant::Belcor << 4 << QList<Call>{{true, 2, {{2, Steady}}}};
}

void TestStateHandler::sharedCrossRule()
{
    QFETCH(BoardVariant, board);
    QFETCH(int, state);
    auto panel = std::make_shared<RecordingPanel>();
    StateHandler handler([board] { return board; });
    // Port 1 has to be in state 16 before port 2 changes, since the rule looks at the state
    // recorded for the other port.
    handler.setState(panel, 1, 16);
    // A port that is no group id is recorded like any other and does not count as Error.
    handler.setState(panel, 99, 0);
    // Drops the calls made during the setup, so that the comparison covers what port 2's change
    // caused.
    panel->calls.clear();
    handler.setState(panel, 2, state);
    // QTEST fetches the expected value from the named column itself, which is why there is no
    // QFETCH for it.
    QTEST(panel->calls, "calls");
}

void TestStateHandler::outletCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<IndicationMap>("map");
    // The two blinks differ in the third value alone, 4 against 8.
    const Indication four{Blink, 0, 4, 500, Off};
    const Indication eight{Blink, 0, 8, 500, Off};
    // Codes 0 and 6 share a map, and code 7 is the one row that fades. Codes 8 and -1 lie outside
    // the table and give the same empty map as code 1.
    QTest::newRow("0") << 0 << IndicationMap{{2, four}};
    QTest::newRow("1") << 1 << IndicationMap{};
    QTest::newRow("2") << 2 << IndicationMap{{1, eight}};
    QTest::newRow("3") << 3 << IndicationMap{{2, eight}};
    QTest::newRow("4") << 4 << IndicationMap{{0, eight}};
    QTest::newRow("5") << 5 << IndicationMap{{0, four}};
    QTest::newRow("6") << 6 << IndicationMap{{2, four}};
    QTest::newRow("7") << 7 << IndicationMap{{0, Fading}};
    QTest::newRow("8") << 8 << IndicationMap{};
    QTest::newRow("-1") << -1 << IndicationMap{};
}

void TestStateHandler::outletCodes()
{
    QFETCH(int, code);
    QFETCH(IndicationMap, map);
    auto panel = std::make_shared<RecordingPanel>();
    StateHandler handler([] { return BoardVariant::Belcor; });
    LoggedLines log;
    handler.setLedIndication(panel, 1, code);
    // The first value is false here, while calls caused by setState and setRfidIndication record
    // true. An empty map is still passed on to the panel.
    QCOMPARE(panel->calls, (QList<Call>{{false, 1, map}}));
    // One line per call, with the same wording for codes outside the table, so nothing in the log
    // marks them as unknown.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("<7>[flarion] setLedIndication Setting LEDs "
                                                     "for port 1 to indication %1")
                                          .arg(code)});
}

void TestStateHandler::rfidCodes_data()
{
    QTest::addColumn<int>("code");
    // Separates no call at all from a call with an empty map, which the map column alone could not
    // express.
    QTest::addColumn<bool>("ledCall");
    QTest::addColumn<IndicationMap>("map");
    QTest::addColumn<QStringList>("beep"); // the buzzer states set at once
    // RFID maps use indicators 3 to 5, apart from the 0 to 2 of the charge states.
    QTest::newRow("0") << 0 << true << IndicationMap{{3, Steady}, {4, Steady}} << QStringList{};
    QTest::newRow("1") << 1 << true << IndicationMap{{4, {On, 250, 0, 1000, Off}}}
                       << QStringList{"2"};
    QTest::newRow("2") << 2 << true
                       << IndicationMap{{3, {Blink, 0, 1, 500, Off}}, {4, {On, 500, 0, 1000, Off}}}
                       << QStringList{"3"};
    QTest::newRow("3") << 3 << true << IndicationMap{{3, Steady}, {4, Steady}, {5, Steady}}
                       << QStringList{"2"};
    QTest::newRow("4") << 4 << true << IndicationMap{{4, Steady}} << QStringList{"3"};
    // Codes 5 and 6 beep without touching the panel; 7 and -2 do the reverse, sending an empty map
    // without a beep.
    QTest::newRow("5") << 5 << false << IndicationMap{} << QStringList{"2"};
    QTest::newRow("6") << 6 << false << IndicationMap{} << QStringList{"3"};
    QTest::newRow("7") << 7 << true << IndicationMap{} << QStringList{};
    QTest::newRow("-2") << -2 << true << IndicationMap{} << QStringList{};
}

void TestStateHandler::rfidCodes()
{
    QFETCH(int, code);
    QFETCH(bool, ledCall);
    QFETCH(IndicationMap, map);
    QFETCH(QStringList, beep);
    auto panel = std::make_shared<RecordingPanel>();
    // Declared before the buzzer because the recording lines write through this pointer, also
    // while the buzzer is being destroyed.
    QStringList lines;
    // All three lines exist, so the buzzer is detected as GPIO; the PWM writer refuses each write
    // and is no alternative.
    auto buzzer = std::make_shared<Buzzer>(
        std::make_unique<RecordingLines>(
            std::set<std::string>{"ui_buzzer_enable", "ui_buzzer_tone1", "ui_buzzer_tone2"},
            &lines),
        [](const QString&, const QString&) { return -1; });
    StateHandler handler([] { return BoardVariant::Belcor; });
    LoggedLines log;
    handler.setRfidIndication(panel, buzzer, code);
    QStringList states;
    // The state is the last word of the logged line, so "... to state: 2" yields "2". No event
    // loop runs here, so later steps of a beep on timers do not appear.
    for (const QString& line : log.matching(QStringLiteral("setBuzzer")))
        states << line.section(QLatin1Char(' '), -1);
    QCOMPARE(states, beep);
    // RFID calls go out under port 0.
    const QList<Call> expected = ledCall ? QList<Call>{{true, 0, map}} : QList<Call>{};
    QCOMPARE(panel->calls, expected);
    // The handler's own log line appears exactly when the panel is called.
    QCOMPARE(log.matching(QStringLiteral("setRfidIndication")).size(), ledCall ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestStateHandler)
#include "tst_statehandler.moc"
