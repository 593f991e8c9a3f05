// The station controller as a daemon among its peers: its bus methods stay prompt and its
// watchdog pings go on while the outlet daemon hangs, and a stop by signal keeps what it has
// accepted; it ends with a failure when its bus goes.

#include "busnames.h"
#include "interfacexml.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
// Methods that end or reset the station, or whose only purpose is to fail.
const QStringList NotCalled{"rebootSystem", "softwareUpgrade", "alwaysFail",
                            "regularFail",  "disconnectNow",   "applySettings",
                            "setParameter", "setWriteOnly",    "changeModemWanType"};

// One method as introspection lists it. inTypes holds the D-Bus type of each input argument in
// order, from which the test builds the call.
struct Method {
    QString path;
    QString interface;
    QString name;
    QStringList inTypes;
};

// Every method of the daemon's objects, from their introspection, with the objects below.
void collectMethods(const QString& path, QList<Method>& methods)
{
    const QString xml =
        InterfaceXml::served(QDBusConnection::systemBus(), BusNames::StationCore, path);
    // An object that gives no description adds nothing and ends this branch without an error; the
    // caller checks that enough methods were found.
    if (xml.isEmpty())
        return;
    for (const QString& interface : InterfaceXml::interfaces(xml)) {
        // The standard interfaces, such as the one for properties, are not the daemon's own.
        if (interface.startsWith(u"org.freedesktop.DBus"))
            continue;
        for (const InterfaceXml::Member& member : InterfaceXml::parse(xml, interface)) {
            if (member.kind != u"method")
                continue;
            // Appended with no input types; the loop below fills them in through last().
            methods.append({path, interface, member.name, {}});
            for (const InterfaceXml::Arg& arg : member.args) {
                if (arg.direction == u"in")
                    methods.last().inTypes << arg.type;
            }
        }
    }
    // At the root the parent counts as empty, so child "a" becomes "/a" and not "//a", which is no
    // valid object path. One level down, "/a" and "b" give "/a/b".
    for (const QString& child : InterfaceXml::children(xml))
        collectMethods((path == u"/" ? QString() : path) + QLatin1Char('/') + child, methods);
}

// A plain value of each simple type; empty when the type is not simple.
QVariant plainValue(const QString& type)
{
    // A null string still makes a valid QVariant, so isValid() tells it from the empty QVariant
    // returned for other types.
    if (type == u"s")
        return QString();
    // Needs the exact C++ type: a plain 1 would go out as type "i" and not match a method that
    // takes a byte.
    if (type == u"y")
        return QVariant::fromValue(uchar(1));
    if (type == u"i")
        return 1;
    if (type == u"u")
        return 1u;
    if (type == u"b")
        return false;
    if (type == u"d")
        return 0.0;
    return {};
}
} // namespace

class TestStationDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void promptWhileTheOutletDaemonHangs();
    void stopBySignalKeepsAcceptedSetting();
    // Last: it takes the bus away.
    void exitsWhenTheBusGoes();
    void cleanupTestCase();

private:
    // Must be declared before the two references below, which are bound to its contents during
    // construction.
    StationRun m_run;
    // A reference to the run's own pointer, bound before anything is started, so it also sees a
    // program that the run starts later.
    std::unique_ptr<StandIn>& m_outletd = m_run.standIn(QStringLiteral("vt-sim-outletd"));
    std::unique_ptr<ProgramRunner>& m_vantrel = m_run.program(QStringLiteral("Vantrel"));
    // Arrival times of the watchdog pings in ms of m_clock, which is started once and never
    // restarted, so they compare with hungAt.
    QList<qint64> m_pings;
    QElapsedTimer m_clock;
};

void TestStationDaemon::initTestCase()
{
    m_clock.start();
    // Connected before the run starts, so that no early ping is missed. The time is taken when the
    // event loop delivers the message, not when it was sent.
    connect(&m_run.notify(), &NotifyListener::received, this, [this](const QByteArray& message) {
        if (message.contains("WATCHDOG=1"))
            m_pings << m_clock.elapsed();
    });
    QString error;
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    QVERIFY2(m_run.start(options, &error), qPrintable(error));
}

void TestStationDaemon::promptWhileTheOutletDaemonHangs()
{
    QList<Method> methods;
    collectMethods(QStringLiteral("/"), methods);
    // Keeps a failed or nearly empty introspection from passing as a run without slow calls.
    QVERIFY2(methods.size() > 20, qPrintable(QString::number(methods.size())));
    QDBusReply<QStringList> keys = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::ConfigurationManager,
        StationCoreInterfaces::ConfigurationManager, QStringLiteral("keys")));
    QVERIFY2(keys.isValid(), qPrintable(keys.error().message()));
    // The stored keys and the computed ones that ask the outlet daemon.
    const QStringList allKeys = keys.value() + QStringList{"outlet/1/contactor_cycle_count",
                                                           "outlet/2/contactor_cycle_count",
                                                           "phasesequence",
                                                           "knhome/meter_current",
                                                           "knhome/meter_serialno",
                                                           "knhome/meter_totalenergy",
                                                           "outlet/1/meter_serialno",
                                                           "outlet/1/meter_totalenergy",
                                                           "outlet/2/meter_serialno",
                                                           "outlet/2/meter_totalenergy",
                                                           "signedMeterData/MeterPublicKey1",
                                                           "signedMeterData/MeterPublicKey2"};

    // Taken just before the stop, so that every ping of the hung time counts.
    const qint64 hungAt = m_clock.elapsed();
    // A stopped process keeps its connection and its bus name but answers nothing, so callers run
    // into their time-outs. A killed one would give them an error at once.
    QCOMPARE(::kill(pid_t(m_outletd->pid()), SIGSTOP), 0);
    // Lets the daemon go on however this function is left, also by the early returns of failed
    // checks; the later tests use the same run.
    auto resume = qScopeGuard([this] { ::kill(pid_t(m_outletd->pid()), SIGCONT); });

    int calls = 0;
    // Makes one blocking call and checks how long it took. An error reply is fine as long as it is
    // prompt. The processEvents() call also delivers waiting pings, which keeps their times close
    // to the real ones.
    const auto callTimed = [&](const Method& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(BusNames::StationCore, method.path,
                                                           method.interface, method.name);
        call.setArguments(arguments);
        QElapsedTimer took;
        took.start();
        // The time-out lies above the 3000 ms limit, so a call of 4 s is still measured and
        // reported with its own reply.
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        ++calls;
        // Reads the daemon's log, so that a full pipe never holds it up.
        QCoreApplication::processEvents();
        QVERIFY2(took.elapsed() < 3000,
                 qPrintable(QStringLiteral("%1 %2 took %3 ms: %4")
                                .arg(method.name, arguments.value(0).toString())
                                .arg(took.elapsed())
                                .arg(reply.errorMessage())));
    };
    for (const Method& method : std::as_const(methods)) {
        if (NotCalled.contains(method.name))
            continue;
        QVariantList arguments;
        bool simple = true;
        // One argument without a plain value rules the whole method out: for "s" and "a{sv}" the
        // second makes simple false, and it stays false.
        for (const QString& type : method.inTypes) {
            const QVariant value = plainValue(type);
            simple = simple && value.isValid();
            arguments << value;
        }
        if (!simple)
            continue;
        // The key readers are asked for every key, the outlet daemon's values among them.
        if (method.inTypes == QStringList{"s"} && method.name.startsWith(u"value")) {
            for (const QString& key : allKeys) {
                callTimed(method, {key});
                // A failed check inside the lambda returns only from the lambda, so the loop has
                // to stop itself here.
                if (QTest::currentTestFailed())
                    return;
            }
            continue;
        }
        callTimed(method, arguments);
        if (QTest::currentTestFailed())
            return;
    }
    // Shows that the key readers were really run through the keys, and that the walk was not cut
    // down to a few simple methods.
    QVERIFY(calls > 100);
    // The outlet daemon was asked, and found silent.
    QTRY_VERIFY(m_vantrel->errorOutput().contains(QStringLiteral("does not answer")));

    // The pings went on all the while, one at least every 5 s and a bit.
    QTRY_VERIFY_WITH_TIMEOUT(m_clock.elapsed() - hungAt > 11000, 15000);
    // Pings 5 s apart put at least two into the 11 s waited for: the first by 5 s, the second by
    // 10 s.
    QList<qint64> during;
    for (const qint64 ping : std::as_const(m_pings)) {
        if (ping >= hungAt)
            during << ping;
    }
    QVERIFY2(during.size() >= 2, qPrintable(QString::number(during.size())));
    QVERIFY(during.first() - hungAt < 5600);
    // Allows 600 ms either way around 5 s: a gap of 5100 ms passes, while a left out ping makes a
    // gap near 10000 ms and fails.
    for (int i = 1; i < during.size(); ++i)
        QVERIFY2(during[i] - during[i - 1] > 4400 && during[i] - during[i - 1] < 5600,
                 qPrintable(QString::number(during[i] - during[i - 1])));
}

void TestStationDaemon::stopBySignalKeepsAcceptedSetting()
{
    QDBusInterface configuration(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                                 StationCoreInterfaces::ConfigurationManager,
                                 QDBusConnection::systemBus());
    const QDBusReply<bool> set =
        configuration.call(QStringLiteral("setParameter"), QStringLiteral("HostName"),
                           QStringLiteral("stopped-by-signal"));
    QVERIFY2(set.isValid() && set.value(), qPrintable(set.error().message()));
    // Sent right after the reply, so the setting survives only if it was stored before the reply
    // or is stored on the way out.
    QCOMPARE(::kill(pid_t(m_vantrel->pid()), SIGTERM), 0);
    QProcess& process = m_vantrel->process();
    QVERIFY(process.waitForFinished(10000));
    // A process killed by the signal would count as a crash; this one has to handle it and leave
    // with 0.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // Opened only after the process has ended, so it reads what was left on disk.
    QSettings stored(m_run.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("HostName")).toString(),
             QStringLiteral("stopped-by-signal"));
    QVERIFY(m_vantrel->errorOutput().contains(QStringLiteral("Stopping on signal 15")));
}

// Without its bus the controller could only run on blind; its supervisor restarts it.
void TestStationDaemon::exitsWhenTheBusGoes()
{
    QString error;
    // The test before ended the controller, so it has to be started again.
    QVERIFY2(m_run.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    m_run.bus().stop();
    QProcess& process = m_vantrel->process();
    QVERIFY(process.waitForFinished(10000));
    // It must notice the loss and leave by itself, as nothing here sends it a signal. The non-zero
    // code marks the end as a failure.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    QVERIFY(
        m_vantrel->errorOutput().contains(QStringLiteral("Lost the connection to the system bus")));
}

void TestStationDaemon::cleanupTestCase()
{
    // Goes through the reference, so this empties the run's own pointer and the program goes
    // before the rest of the run does.
    m_vantrel.reset();
}

QTEST_GUILESS_MAIN(TestStationDaemon)
#include "tst_stationdaemon.moc"
