#include "constants.h"
#include "fakeoutlet.h"
#include "outletlimits.h"

#include <QTest>

using EvseManagerTypes::ConnectorType;

namespace {
struct LogLine {
    QtMsgType type;
    QString category;
    QString text;
};

QList<LogLine> g_lines;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_lines.append({type, QString::fromLatin1(context.category), text});
}

QStringList infoLines()
{
    QStringList lines;
    for (const LogLine& line : g_lines) {
        if (line.type == QtInfoMsg)
            lines << line.text;
    }
    return lines;
}

// One step on the limit map: '+' enters the kind with its amperes, '0' enters it without
// (0 A), '-' removes it, 'S' suspends, 'A' assigns the amperes, 'P' pauses.
struct Step {
    char op;
    LimitationType kind;
    int amps;
};

void apply(FakeOutlet& outlet, const Step& step)
{
    switch (step.op) {
    case '+':
        outlet.setAssignmentLimitation(step.kind, step.amps);
        break;
    case '0':
        outlet.setAssignmentLimitation(step.kind);
        break;
    case '-':
        outlet.removeAssignmentLimitation(step.kind);
        break;
    case 'S':
        outlet.suspend();
        break;
    case 'A':
        outlet.setAssignedCurrent(step.amps);
        break;
    case 'P':
        outlet.pause();
        break;
    }
}

constexpr int NoPrint = -1;
} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Step)

class TestOutletLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void limitMap_data();
    void limitMap();
    void absentKinds();
    void kindNames_data();
    void kindNames();
    void printedLimitsInKindOrder();
    void categoryName_data();
    void categoryName();
    void connectorLimits_data();
    void connectorLimits();
    void cableLimitFollowsRating();
    void minimumCurrent_data();
    void minimumCurrent();
};

void TestOutletLimits::init()
{
    g_lines.clear();
    qInstallMessageHandler(collect);
}

void TestOutletLimits::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void TestOutletLimits::limitMap_data()
{
    QTest::addColumn<QList<Step>>("setup");
    QTest::addColumn<Step>("action");
    // The "New limit is" value the action logs, or NoPrint.
    QTest::addColumn<int>("printed");
    QTest::addColumn<int>("currentLimit");
    QTest::addColumn<int>("maxAssignable");

    const QList<Step> connectorAndFuse{{'+', LIMIT_CONNECTOR, 32}, {'+', LIMIT_FUSE, 16}};
    QTest::newRow("higher profile changes nothing")
        << connectorAndFuse << Step{'+', LIMIT_PROFILE, 20} << NoPrint << 16 << 16;
    QTest::newRow("lower profile prints")
        << connectorAndFuse << Step{'+', LIMIT_PROFILE, 10} << 10 << 10 << 10;
    QTest::newRow("same profile again is silent")
        << (connectorAndFuse + QList<Step>{{'+', LIMIT_PROFILE, 10}})
        << Step{'+', LIMIT_PROFILE, 10} << NoPrint << 10 << 10;
    QTest::newRow("replaced lowest limit prints")
        << (connectorAndFuse + QList<Step>{{'+', LIMIT_PROFILE, 10}})
        << Step{'+', LIMIT_PROFILE, 12} << 12 << 12 << 12;
    QTest::newRow("first limit prints even at 0 A")
        << QList<Step>{} << Step{'+', LIMIT_FUSE, 0} << 0 << 0 << 0;
    QTest::newRow("suspension without amperes is 0 A")
        << QList<Step>{{'+', LIMIT_FUSE, 16}} << Step{'0', SUSPENDED_ENERGYLIMIT, 0} << 0 << 0 << 0;
    QTest::newRow("removing a higher limit is silent")
        << connectorAndFuse << Step{'-', LIMIT_CONNECTOR, 0} << NoPrint << 16 << 16;
    QTest::newRow("removing the lowest limit prints")
        << connectorAndFuse << Step{'-', LIMIT_FUSE, 0} << 32 << 32 << 32;
    QTest::newRow("removing the last limit prints 0")
        << QList<Step>{{'+', LIMIT_FUSE, 16}} << Step{'-', LIMIT_FUSE, 0} << 0 << 0 << 0;
    QTest::newRow("removing an absent kind is silent")
        << connectorAndFuse << Step{'-', LIMIT_CABLE, 0} << NoPrint << 16 << 16;
    QTest::newRow("assignment replaces the suspension")
        << (connectorAndFuse + QList<Step>{{'S', LIMIT_ASSIGNMENT, 0}})
        << Step{'A', LIMIT_ASSIGNMENT, 12} << 12 << 12 << 16;
    QTest::newRow("suspension hides the assignment")
        << (connectorAndFuse + QList<Step>{{'A', LIMIT_ASSIGNMENT, 12}})
        << Step{'S', LIMIT_ASSIGNMENT, 0} << 0 << 0 << 16;
    QTest::newRow("manual pause stops everything")
        << connectorAndFuse << Step{'P', LIMIT_ASSIGNMENT, 0} << 0 << 0 << 0;
    QTest::newRow("vehicle gone is no cap for the power controller")
        << connectorAndFuse << Step{'0', SUSPENDED_EVDISCONNECTED, 0} << 0 << 0 << 16;
    QTest::newRow("assignment alone caps nothing")
        << QList<Step>{} << Step{'A', LIMIT_ASSIGNMENT, 10} << 10 << 10 << 0;
    QTest::newRow("unknown kind counts like any other")
        << connectorAndFuse << Step{'+', static_cast<LimitationType>(42), 8} << 8 << 8 << 8;
}

void TestOutletLimits::limitMap()
{
    QFETCH(QList<Step>, setup);
    QFETCH(Step, action);
    QFETCH(int, printed);
    QFETCH(int, currentLimit);
    QFETCH(int, maxAssignable);

    FakeOutlet outlet;
    for (const Step& step : setup)
        apply(outlet, step);
    g_lines.clear();
    apply(outlet, action);

    const QStringList info = infoLines();
    if (printed == NoPrint) {
        QVERIFY2(info.isEmpty(), qPrintable(info.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(info.size(), 1);
        QCOMPARE(info.first(), QStringLiteral("_printLimits New limit is %1").arg(printed));
    }
    for (const LogLine& line : std::as_const(g_lines))
        QCOMPARE(line.category, QStringLiteral("outlet.1"));
    QCOMPARE(outlet.currentLimit(), currentLimit);
    QCOMPARE(outlet.effectiveLimit(), currentLimit);
    QCOMPARE(outlet.maxAssignableCurrent(), maxAssignable);
}

void TestOutletLimits::absentKinds()
{
    FakeOutlet outlet;
    QCOMPARE(outlet.currentLimit(), 0);
    QCOMPARE(outlet.maxAssignableCurrent(), 0);
    QCOMPARE(outlet.assignedCurrent(), 0);
    QCOMPARE(outlet.limit(LIMIT_CABLE), Constants::NoLimitCurrent);
    QCOMPARE(outlet.fuseLimit(), 2147483647);
    QVERIFY(!outlet.hasLimitation(LIMIT_FUSE));

    outlet.setAssignmentLimitation(LIMIT_FUSE, 16);
    QVERIFY(outlet.hasLimitation(LIMIT_FUSE));
    QCOMPARE(outlet.fuseLimit(), 16);
    QCOMPARE(outlet.limit(LIMIT_CABLE), Constants::NoLimitCurrent);

    // Entering the same value again logs its debug line and nothing more.
    g_lines.clear();
    outlet.setAssignmentLimitation(LIMIT_FUSE, 16);
    QCOMPARE(g_lines.size(), 1);
    QCOMPARE(g_lines.first().type, QtDebugMsg);
    QCOMPARE(g_lines.first().text,
             QStringLiteral(R"(setAssignmentLimitation Adding limit "LIMIT_FUSE" ( 16 ))"));
}

void TestOutletLimits::kindNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("first") << 0 << "LIMIT_ASSIGNMENT";
    QTest::newRow("cable") << 7 << "LIMIT_CABLE";
    QTest::newRow("longest") << 13 << "SUSPENDED_ENERGY_METER_SESSION_START_PENDING";
    QTest::newRow("last") << 15 << "SUSPENDED_MANUAL";
    QTest::newRow("after the last") << 16 << "UNKNOWN<16>";
    QTest::newRow("negative") << -1 << "UNKNOWN<-1>";
}

void TestOutletLimits::kindNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QCOMPARE(Outlet::limitationTypeToString(static_cast<LimitationType>(kind)), name);
}

void TestOutletLimits::printedLimitsInKindOrder()
{
    FakeOutlet outlet;
    outlet.setAssignmentLimitation(SUSPENDED_MANUAL);
    outlet.setAssignmentLimitation(LIMIT_CABLE, 20);
    g_lines.clear();
    outlet.setAssignmentLimitation(LIMIT_CONNECTOR, 32);
    outlet.removeAssignmentLimitation(SUSPENDED_MANUAL);

    QStringList debug;
    for (const LogLine& line : std::as_const(g_lines)) {
        if (line.type == QtDebugMsg && line.text.startsWith(QLatin1String("_printLimits")))
            debug << line.text;
    }
    // Only the removal changed the effective limit.
    QCOMPARE(infoLines(), QStringList{QStringLiteral("_printLimits New limit is 20")});
    QCOMPARE(debug, (QStringList{QStringLiteral(R"(_printLimits    "LIMIT_CONNECTOR" 32)"),
                                 QStringLiteral(R"(_printLimits    "LIMIT_CABLE" 20)")}));
}

void TestOutletLimits::categoryName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::newRow("port") << "2"
                          << "outlet.2";
    const QString longName(70, QLatin1Char('x'));
    QTest::newRow("cut to 63") << longName << QStringLiteral("outlet.") + QString(56, 'x');
}

void TestOutletLimits::categoryName()
{
    QFETCH(QString, name);
    QFETCH(QString, category);
    FakeOutlet outlet(name.toStdString());
    QCOMPARE(QString::fromLatin1(outlet.category().categoryName()), category);
    QVERIFY(outlet.category().isDebugEnabled());
    QVERIFY(outlet.category().isInfoEnabled());
    QVERIFY(outlet.category().isWarningEnabled());
    QVERIFY(outlet.category().isCriticalEnabled());
}

void TestOutletLimits::connectorLimits_data()
{
    QTest::addColumn<ConnectorType>("type");
    // -1: no entry of that kind.
    QTest::addColumn<int>("connector");
    QTest::addColumn<int>("cable");
    QTest::newRow("Schuko socket") << ConnectorType::Schuko << 16 << -1;
    QTest::newRow("type 1 cable") << ConnectorType::SAE1772 << -1 << -1;
    QTest::newRow("type 2 cable") << ConnectorType::MennekesCable << -1 << -1;
    QTest::newRow("type 2 socket") << ConnectorType::MennekesOutlet << 32 << 20;
}

void TestOutletLimits::connectorLimits()
{
    QFETCH(ConnectorType, type);
    QFETCH(int, connector);
    QFETCH(int, cable);

    FakeOutlet outlet;
    outlet.cableRating = 20;
    OutletLimits::applyConnectorLimits(outlet, type);
    QCOMPARE(outlet.hasLimitation(LIMIT_CONNECTOR), connector >= 0);
    QCOMPARE(outlet.hasLimitation(LIMIT_CABLE), cable >= 0);
    if (connector >= 0)
        QCOMPARE(outlet.limit(LIMIT_CONNECTOR), connector);
    if (cable >= 0)
        QCOMPARE(outlet.limit(LIMIT_CABLE), cable);
    // Only an outlet that takes the user's cable asks the outlet daemon.
    QCOMPARE(outlet.cableRatingReads, cable >= 0 ? 1 : 0);
}

void TestOutletLimits::cableLimitFollowsRating()
{
    FakeOutlet socket;
    socket.cableRating = 32;
    OutletLimits::applyConnectorLimits(socket, ConnectorType::MennekesOutlet);
    QCOMPARE(socket.currentLimit(), 32);
    socket.cableRating = 13;
    OutletLimits::refreshCableLimit(socket, ConnectorType::MennekesOutlet);
    QCOMPARE(socket.limit(LIMIT_CABLE), 13);
    QCOMPARE(socket.currentLimit(), 13);
    // An unplugged cable reads 0 A and stops the outlet.
    socket.cableRating = 0;
    OutletLimits::refreshCableLimit(socket, ConnectorType::MennekesOutlet);
    QCOMPARE(socket.currentLimit(), 0);

    FakeOutlet fixedCable;
    OutletLimits::refreshCableLimit(fixedCable, ConnectorType::MennekesCable);
    QVERIFY(!fixedCable.hasLimitation(LIMIT_CABLE));
    QCOMPARE(fixedCable.cableRatingReads, 0);
}

void TestOutletLimits::minimumCurrent_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("fuse");
    QTest::addColumn<bool>("zeReady");
    QTest::addColumn<bool>("allPhases");
    // -1: the setting holds no value.
    QTest::addColumn<int>("userMinimum");
    QTest::addColumn<int>("expected");

    const int noFuse = Constants::NoLimitCurrent;
    const int schuko = int(ConnectorType::Schuko);
    const int type1 = int(ConnectorType::SAE1772);
    const int type2Cable = int(ConnectorType::MennekesCable);
    const int type2Socket = int(ConnectorType::MennekesOutlet);
    QTest::newRow("Schuko 10 A fuse") << schuko << 10 << false << true << -1 << 4;
    QTest::newRow("Schuko 3 A fuse") << schuko << 3 << false << true << -1 << 3;
    QTest::newRow("Schuko without fuse") << schuko << noFuse << true << true << -1 << 4;
    QTest::newRow("Schuko user minimum") << schuko << 10 << false << true << 10 << 10;
    QTest::newRow("type 1") << type1 << 32 << false << false << -1 << 6;
    QTest::newRow("type 2 cable") << type2Cable << 32 << false << true << -1 << 6;
    QTest::newRow("type 2 socket") << type2Socket << 2 << false << true << -1 << 6;
    QTest::newRow("zeready three phases") << type2Socket << 32 << true << true << -1 << 13;
    QTest::newRow("zeready one phase") << type2Cable << 32 << true << false << -1 << 8;
    QTest::newRow("user minimum below base") << type1 << 32 << false << true << 5 << 6;
    QTest::newRow("user minimum above base") << type2Socket << 32 << true << true << 16 << 16;
    QTest::newRow("user minimum 0") << type1 << 32 << false << true << 0 << 6;
    QTest::newRow("unknown connector, small fuse") << 7 << 10 << false << true << -1 << 10;
    QTest::newRow("unknown connector, large fuse") << 7 << 32 << true << true << -1 << 16;
}

void TestOutletLimits::minimumCurrent()
{
    QFETCH(int, type);
    QFETCH(int, fuse);
    QFETCH(bool, zeReady);
    QFETCH(bool, allPhases);
    QFETCH(int, userMinimum);
    QFETCH(int, expected);
    const std::optional<int> user = userMinimum < 0 ? std::nullopt : std::optional(userMinimum);
    QCOMPARE(OutletLimits::minimumCurrent(static_cast<ConnectorType>(type), fuse, zeReady,
                                          allPhases, user),
             expected);
}

QTEST_GUILESS_MAIN(TestOutletLimits)
#include "tst_outletlimits.moc"
