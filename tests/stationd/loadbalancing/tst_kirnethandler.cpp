// The load-balancing status object of the running station controller on the test's bus.
#include "busctl.h"
#include "busnames.h"
#include "databasemanager.h"
#include "interfacexml.h"
#include "mildbmanager.h"
#include "stationrun.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The root names itself as its parent, and sub hangs below it. Both nodes have a meter: the
// limiter's is given by a bus path, the fuse's by the kna id k1. lockedSite() looks for exactly
// these two in the controller's status.
const QByteArray MilTree = "[grid]\ntype=mil\nrating=40\nparent=grid\nmeter=modbus/1/7\n"
                           "[sub]\ntype=measuredfuse\nrating=16\nparent=grid\nmeter=knair/k1\n";
} // namespace

// One StationRun serves the whole class. A function brings up the controller with _start() on
// settings of its own and then questions it over D-Bus; cleanup() stops it again, while the
// subscription made in initTestCase() stays in place for all functions.
class TestKirnetHandler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void offController();
    void controllerWithoutLimiter();
    void lockedSite();

    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    // The station controller on settings of its own; tree empty: no load balancing.
    bool _start(const QByteArray& tree, const QStringList& seed = {});
    QDBusMessage _call(const QString& member);
    bool _property(const QString& name);
    QString _log()
    {
        return m_run.program(QStringLiteral("Vantrel")) ? m_run.vantrel().errorOutput() : QString();
    }

    StationRun m_run;
    QStringList m_changes;
};

void TestKirnetHandler::initTestCase()
{
    StationRun::Options options = StationRun::vantrelAlone();
    options.vantrelEnvironment = {{QStringLiteral("LANG"), QStringLiteral("C")}};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    // Any broker the tree's kna meter would start stays off the machine's port.
    QVERIFY(succeeded(m_run.sysManager().control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPort"), QDBusVariant(0))));
    // Subscribed once, before a controller runs. Qt follows the owner of the service name, so the
    // subscription also holds for each controller that _start() brings up later.
    QVERIFY(QDBusConnection::systemBus().connect(
        BusNames::StationCore, StationCorePaths::Kirnet,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
}

void TestKirnetHandler::cleanup()
{
    m_run.stopPrograms();
    m_run.notify().clear();
    m_changes.clear();
}

void TestKirnetHandler::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList&)
{
    // The signal belongs to the standard properties interface and names the interface it speaks
    // for in its first argument, so changes of another interface on the same path have to be
    // sorted out here.
    if (interface != StationCoreInterfaces::Kirnet)
        return;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        m_changes.append(it.key() + QLatin1Char('=') + it.value().toString());
}

// Returns true only when the controller's object answers on the bus; a failed write, seed or start
// gives false at once. The order matters: old settings go first, then the files and the breach
// history are written, and the program starts last so that it finds them all in place.
bool TestKirnetHandler::_start(const QByteArray& tree, const QStringList& seed)
{
    if (!m_run.clearSettings())
        return false;
    QByteArray main = "[General]\nchargeboxidentity=CTRL\n[ocpp]\nTimeSource=ntp\n";
    if (!tree.isEmpty()) {
        // The text so far ends inside [ocpp], so the group has to be opened again or
        // localcontroller would land there.
        main += "[General]\nlocalcontroller=1\n";
        if (!m_run.writeFile("/mnt/data/etc/kirnet.ini", tree))
            return false;
    }
    if (!m_run.writeFile("/mnt/data/etc/vantrel.ini", main) ||
        !m_run.writeFile("/mnt/data/etc/platform.ini", "[outlet]\nsize=0\n") ||
        !m_run.writeFile("/var/tmp/platform.conf", "serialno=SN-1\nvendor=Halvern\n"))
        return false;
    // A row reads state@hours: "resolved@240" is a breach ten days ago that was resolved one
    // second later. Rows must run from oldest to newest with an active one last, because the
    // resolve call names no breach and could also close an active one added before it. The block
    // closes the database before the program opens it.
    if (!seed.isEmpty()) {
        DatabaseManager database(m_run.dbPath());
        MilDBManager history(&database);
        const auto now = std::chrono::system_clock::now();
        for (const QString& row : seed) {
            const auto at = now - std::chrono::hours(row.section(QLatin1Char('@'), 1).toInt());
            if (!history.addStateThreeBreach(at, MilBreachCause::Long))
                return false;
            if (row.startsWith(QLatin1String("resolved")) &&
                !history.resolveActiveStateThreeBreaches(at + 1s))
                return false;
        }
    }
    QString error;
    if (!m_run.startProgram(QStringLiteral("Vantrel"), &error))
        return false;
    // A started process has not necessarily registered its object yet. QDBusInterface settles its
    // validity when it is constructed, so each poll builds a new one; after 5 s without a valid
    // one the start counts as failed.
    return QTest::qWaitFor(
        [] {
            QDBusInterface kirnet(BusNames::StationCore, StationCorePaths::Kirnet,
                                  StationCoreInterfaces::Kirnet, QDBusConnection::systemBus());
            return kirnet.isValid();
        },
        5000);
}

// Calls without arguments and hands back whatever comes, reply or error, for the caller to judge.
// It blocks without running the event loop, so property signals sent meanwhile reach m_changes
// only when a test waits afterwards.
QDBusMessage TestKirnetHandler::_call(const QString& member)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::Kirnet, StationCoreInterfaces::Kirnet, member);
    return QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
}

// Reads through busctl, so the type is checked along with the value: "b true" is a D-Bus boolean.
// False stands for everything else, a failed read included.
bool TestKirnetHandler::_property(const QString& name)
{
    Busctl busctl(m_run.bus());
    const Busctl::Result result =
        busctl.run({QStringLiteral("get-property"), BusNames::StationCore, StationCorePaths::Kirnet,
                    StationCoreInterfaces::Kirnet, name});
    return result.exitCode == 0 && result.out == "b true";
}

void TestKirnetHandler::offController()
{
    QVERIFY2(_start(QByteArray()), qPrintable(_log()));
    Busctl busctl(m_run.bus());
    if (!busctl.isAvailable())
        QSKIP("no busctl");
    const Busctl::Result introspection =
        busctl.run({QStringLiteral("introspect"), QStringLiteral("--xml-interface"),
                    BusNames::StationCore, StationCorePaths::Kirnet});
    QCOMPARE(introspection.exitCode, 0);
    QVERIFY(!InterfaceXml::parse(InterfaceXml::described(StationCoreInterfaces::Kirnet),
                                 StationCoreInterfaces::Kirnet)
                 .isEmpty());
    const QString difference = InterfaceXml::compareWithFile(QString::fromUtf8(introspection.out),
                                                             StationCoreInterfaces::Kirnet);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    for (const char* name :
         {"IsController", "UsesMil", "MilIsLocked", "MilIsPermanentLocked", "MilCanReset"})
        QVERIFY2(!_property(QLatin1String(name)), name);
    const QDBusMessage reset = _call(QStringLiteral("G100ResetFailure"));
    QCOMPARE(reset.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reset.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reset.errorMessage(), QStringLiteral("Not running KIRNET"));
    const QDBusMessage time = _call(QStringLiteral("G100TimeUntilReset"));
    QCOMPARE(time.arguments().value(0).toInt(), 0);
    // Lifting a super-lock applies no rules: a site without any lock succeeds.
    const QDBusMessage permanent = _call(QStringLiteral("G100ResetPermanentLock"));
    QCOMPARE(permanent.type(), QDBusMessage::ReplyMessage);
    QVERIFY(permanent.arguments().isEmpty());
    const QDBusMessage meters = _call(QStringLiteral("ExternalMetersStatus"));
    QCOMPARE(meters.type(), QDBusMessage::ReplyMessage);
}

// A plain fuse as root is enough to make the station a controller, but not one with a limiter. The
// reset is therefore refused at a later check than in offController(), with a message of its own.
void TestKirnetHandler::controllerWithoutLimiter()
{
    QVERIFY2(_start("[grid]\ntype=fuse\nrating=40\nparent=grid\n"), qPrintable(_log()));
    QVERIFY(_property(QStringLiteral("IsController")));
    QVERIFY(!_property(QStringLiteral("UsesMil")));
    const QDBusMessage reset = _call(QStringLiteral("G100ResetFailure"));
    QCOMPARE(reset.errorMessage(), QStringLiteral("Not running KIRNET with MIL support"));
}

void TestKirnetHandler::lockedSite()
{
    // Two resets within 30 days and a lock: one more reset is allowed, the fourth is not.
    QVERIFY2(_start(MilTree, {"resolved@240", "resolved@120", "active@1"}), qPrintable(_log()));
    QVERIFY(_property(QStringLiteral("IsController")));
    QVERIFY(_property(QStringLiteral("UsesMil")));
    QVERIFY(_property(QStringLiteral("MilIsLocked")));
    QVERIFY(_property(QStringLiteral("MilCanReset")));
    QVERIFY(!_property(QStringLiteral("MilIsPermanentLocked")));

    // In construction order: the limiter's meter, then the measured fuse's.
    const QDBusMessage meters = _call(QStringLiteral("ExternalMetersStatus"));
    // QtDBus leaves a nested container undecoded as a QDBusArgument, so the list of maps has to be
    // streamed out by hand.
    const QDBusArgument list = meters.arguments().value(0).value<QDBusArgument>();
    QList<QVariantMap> maps;
    list >> maps;
    QCOMPARE(maps.size(), 2);
    QCOMPARE(maps.at(0).value(QStringLiteral("path")).toString(), QStringLiteral("modbus/1/7"));
    QCOMPARE(maps.at(1).value(QStringLiteral("info")).toString(), QStringLiteral("KN AIR: k1"));
    QCOMPARE(maps.at(1).value(QStringLiteral("status")).toString(), QStringLiteral("NotFound"));
    // The diagnostics object lists the same tree.
    const QDBusMessage nodes = QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall(BusNames::StationCore, StationCorePaths::DiagnosticManager,
                                       StationCoreInterfaces::DiagnosticManager,
                                       QStringLiteral("knNumNodes")),
        QDBus::Block, 5000);
    QCOMPARE(nodes.arguments().value(0).toInt(), 2);

    Busctl busctl(m_run.bus());
    const Busctl::Result reset =
        busctl.run({QStringLiteral("call"), BusNames::StationCore, StationCorePaths::Kirnet,
                    StationCoreInterfaces::Kirnet, QStringLiteral("G100ResetFailure")});
    QCOMPARE(reset.exitCode, 0);
    QCOMPARE(reset.out, QByteArray());
    // The signals are delivered by the event loop, which this wait runs; the properties may change
    // before they arrive here.
    QVERIFY(QTest::qWaitFor([&] { return m_changes.size() >= 2; }, 3000));
    // A QVariantMap is walked in key order, and MilCanReset sorts before MilIsLocked. This order
    // therefore holds only if the two arrive in separate signals, MilIsLocked first.
    QCOMPARE(m_changes, QStringList({"MilIsLocked=false", "MilCanReset=false"}));

    // A new lock the limiter stored: the fourth reset in 30 days super-locks the site.
    {
        // Written from the test's process into the file the controller also uses, so the
        // controller can learn of this breach only through the database. The block closes the
        // connection before the reset is called.
        DatabaseManager database(m_run.dbPath());
        MilDBManager history(&database);
        QVERIFY(history.addStateThreeBreach(std::chrono::system_clock::now() - 1min,
                                            MilBreachCause::Short));
    }
    m_changes.clear();
    const QDBusMessage fourth = _call(QStringLiteral("G100ResetFailure"));
    QCOMPARE(fourth.errorMessage(),
             QStringLiteral("Cannot reset, maximum allowed resets per 30 day period reached"));
    QVERIFY(QTest::qWaitFor([&] { return !m_changes.isEmpty(); }, 3000));
    // The first signal has arrived; the extra time lets an unwanted second one arrive too, which
    // the exact comparison below would then show.
    QTest::qWait(300);
    // MilCanReset stays false: no signal for it.
    QCOMPARE(m_changes, QStringList{"MilIsPermanentLocked=true"});
    QVERIFY(_property(QStringLiteral("MilIsPermanentLocked")));
    // The refusal now rests on the permanent lock and no longer on the count of resets, hence the
    // different message.
    const QDBusMessage again = _call(QStringLiteral("G100ResetFailure"));
    QCOMPARE(again.errorMessage(),
             QStringLiteral("Permanently locked. Lockout needs to be resolved by Orvex"));
}

QTEST_GUILESS_MAIN(TestKirnetHandler)
#include "tst_kirnethandler.moc"
