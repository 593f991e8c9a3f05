// The modem and mDNS commands against the system manager stand-in and, where exact answers or
// their timing matter, a test peer in its place.

#include "busnames.h"
#include "networkmdnsservice.h"
#include "ostrelrun.h"
#include "ptysession.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"
#include "testpeer.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {
// These two names key the presets in showsModemStatus: the modem's own properties and the SIM's
// are both set on the one object path SysManagerPaths::Modem, so the interface alone tells them
// apart.
const QString ModemInterface = QStringLiteral("com.orvex.sysmanager.modem");
const QString SimInterface = QStringLiteral("com.orvex.sysmanager.sim");
const QString SimLockCall = QStringLiteral("com.orvex.sysmanager.sim.simLock");

QStringList callsOf(StandIn& standIn, const QString& prefix)
{
    QDBusPendingReply<QStringList> calls = standIn.control().Calls();
    calls.waitForFinished();
    return calls.value().filter(prefix);
}
} // namespace

class TestModemCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsModemStatus();
    void setsSimLock_data();
    void setsSimLock();
    void readsThePinWithoutEcho();
    void sendsTheLockWithoutWaiting();
    void browsesServices();
    void sendsAllLookupsFirst();
    void worksWithoutSystemManager();

private:
    bool publish(const QString& name, const QString& type, const QStringList& txt);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_sysManager;
};

// The bus has to run before anything can take a name on it. The mDNS types are registered here
// because sendsAllLookupsFirst later puts lists of NetworkMdnsService into replies, which QtDBus
// can only send for registered types. If a check fails here, Qt Test skips the other slots.
void TestModemCommands::initTestCase()
{
    QVERIFY(m_bus.start());
    NetworkMdnsService::registerDBusTypes();
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
}

void TestModemCommands::showsModemStatus()
{
    // One row for each line of the table below. The interface is held by reference, which is fine
    // as both strings live as long as the program. The value's C++ type decides the D-Bus type:
    // 23u goes out as an unsigned 32-bit number, while the IMEI and IMSI are strings.
    const struct {
        const QString& interface;
        const char* name;
        QVariant value;
    } Presets[] = {
        {ModemInterface, "Manufacturer", "Quectel-like"},
        {ModemInterface, "HardwareVersion", "R1.0"},
        {ModemInterface, "FirmwareVersion", "FW 2.1"},
        {ModemInterface, "Imei", "356938035643809"},
        {ModemInterface, "SignalQuality", 23u},
        {ModemInterface, "Status", "registered"},
        {ModemInterface, "AccessTechnology", "lte"},
        {SimInterface, "OperatorName", "Operator"},
        {SimInterface, "Imsi", "262011234567890"},
        {SimInterface, "UsimId", "8949"},
    };
    // A failed QVERIFY returns from the slot, so the program is run only after all ten presets
    // have been taken.
    for (const auto& preset : Presets)
        QVERIFY(succeeded(m_sysManager->control().SetProperty(
            SysManagerPaths::Modem, preset.interface, QString::fromLatin1(preset.name),
            QDBusVariant(preset.value))));
    const OstrelRun run = ostrelOnce({QStringLiteral("show"), QStringLiteral("modem-status")});
    // Each column is as wide as its longest cell plus one space. The label "Signal Strength [%]:"
    // has 20 characters and the IMEI 15, so a line is 21 + 16 = 37 wide, the trailing space
    // included, and the dashes match it.
    QCOMPARE(run.out, QByteArray("\n"
                                 "-------------------------------------\n"
                                 "Modem Status                         \n"
                                 "-------------------------------------\n"
                                 "Manufacturer:        Quectel-like    \n"
                                 "Hardware Version:    R1.0            \n"
                                 "Firmware Version:    FW 2.1          \n"
                                 "IMEI:                356938035643809 \n"
                                 "Signal Strength [%]: 23              \n"
                                 "Status:              registered      \n"
                                 "Access Technology:   lte             \n"
                                 "SIM Operator Name:   Operator        \n"
                                 "SIM IMSI:            262011234567890 \n"
                                 "USIM ID:             8949            \n"
                                 "-------------------------------------\n"
                                 "\n"));
    QCOMPARE(run.exitCode, 0);
}

void TestModemCommands::setsSimLock_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("status");

    QTest::newRow("lock") << QStringList{"true", "1234"} << "(true, \"1234\")" << 0;
    // Only the exact lower-case word "true" locks. TRUE is sent as false, so a different spelling
    // unlocks rather than being refused.
    QTest::newRow("capitals unlock") << QStringList{"TRUE", "1234"} << "(false, \"1234\")" << 0;
    QTest::newRow("any other word unlocks")
        << QStringList{"yes", "0000"} << "(false, \"0000\")" << 0;
    // The PIN is passed on as a string without trimming: the blank in front and the one in the
    // middle both arrive.
    QTest::newRow("PIN as typed") << QStringList{"true", " 12 34"} << "(true, \" 12 34\")" << 0;
    QTest::newRow("one word sends nothing") << QStringList{"true"} << QString() << 1;
    QTest::newRow("three words send nothing") << QStringList{"true", "1", "2"} << QString() << 1;
}

void TestModemCommands::setsSimLock()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, sent);
    QFETCH(int, status);
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    const OstrelRun run =
        ostrelOnce(QStringList{QStringLiteral("set"), QStringLiteral("sim-lock")} + arguments);
    QCOMPARE(run.exitCode, status);
    const QStringList calls = callsOf(*m_sysManager, SimLockCall);
    if (sent.isEmpty()) {
        QVERIFY(calls.isEmpty());
        // Just the first lines are checked, so the help text after the command's name can change
        // without breaking this test.
        QVERIFY2(run.out.startsWith("\nCommand: \tset sim-lock\n"), run.out.constData());
    } else {
        // Comparing the whole list also catches a lock that is sent twice. A lock that was sent
        // prints nothing.
        QCOMPARE(calls, QStringList{SimLockCall + sent});
        QCOMPARE(run.out, QByteArray());
    }
}

// A "-" in place of the PIN makes the program read it. The three parts cover a terminal after the
// prompt, a terminal with the PIN typed ahead, and input that is no terminal; each clears the
// recorded calls first, as each expects exactly one.
void TestModemCommands::readsThePinWithoutEcho()
{
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    PtySession session;
    QVERIFY(session.start(TestPaths::program(QStringLiteral("Ostrel")),
                          {QStringLiteral("set"), QStringLiteral("sim-lock"),
                           QStringLiteral("true"), QStringLiteral("-")}));
    // Waiting for the prompt matters for the echo check below: digits sent earlier could be echoed
    // by the terminal before the program has switched that off.
    QVERIFY2(session.waitFor("PIN: "), session.output().constData());
    // The carriage return is what the Enter key sends on a terminal.
    session.send("4711\r");
    QCOMPARE(session.waitForExit(), 0);
    QVERIFY2(!session.output().contains("4711"), session.output().constData());
    QCOMPARE(callsOf(*m_sysManager, SimLockCall), QStringList{SimLockCall + "(true, \"4711\")"});

    // A PIN typed before the prompt showed is taken, not flushed away.
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    // Nothing waits for the prompt here, so the digits may be in the terminal's buffer before the
    // program reads. The output is not searched for them, since the terminal itself may still have
    // echoed them; what counts is that the PIN arrives.
    PtySession early;
    QVERIFY(early.start(TestPaths::program(QStringLiteral("Ostrel")),
                        {QStringLiteral("set"), QStringLiteral("sim-lock"), QStringLiteral("true"),
                         QStringLiteral("-")}));
    early.send("4712\r");
    QCOMPARE(early.waitForExit(), 0);
    QCOMPARE(callsOf(*m_sysManager, SimLockCall), QStringList{SimLockCall + "(true, \"4712\")"});

    // Without a terminal the PIN is the next line of the input.
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    // The last argument is the program's standard input. The newline ends the PIN and is not part
    // of it, and the leading zero of 0815 survives because the PIN stays a string.
    const OstrelRun run = ostrelOnce({QStringLiteral("set"), QStringLiteral("sim-lock"),
                                      QStringLiteral("false"), QStringLiteral("-")},
                                     QProcessEnvironment::systemEnvironment(), "0815\n");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(callsOf(*m_sysManager, SimLockCall), QStringList{SimLockCall + "(false, \"0815\")"});
}

// The system manager's answer is not awaited: a hung one holds nothing up, and takes the call
// once it answers again.
void TestModemCommands::sendsTheLockWithoutWaiting()
{
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    QVERIFY(succeeded(m_sysManager->control().SetHung(true)));
    auto resume = qScopeGuard([this] { succeeded(m_sysManager->control().SetHung(false)); });
    QElapsedTimer clock;
    clock.start();
    const OstrelRun run = ostrelOnce({QStringLiteral("set"), QStringLiteral("sim-lock"),
                                      QStringLiteral("true"), QStringLiteral("1234")});
    // The clock spans the whole run of the program, from its start to its exit, so the limit has
    // to leave room for starting the process as well.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.exitCode, 0);
    resume.dismiss();
    QVERIFY(succeeded(m_sysManager->control().SetHung(false)));
    QTRY_COMPARE(callsOf(*m_sysManager, SimLockCall),
                 QStringList{SimLockCall + "(true, \"1234\")"});
}

// A blocking call, so a service is registered before the next one is sent, which gives
// browsesServices a fixed order to compare with. The third argument is wrapped as a ushort to
// travel as a D-Bus 16-bit unsigned number; a plain 1 would go out as a 32-bit int.
bool TestModemCommands::publish(const QString& name, const QString& type, const QStringList& txt)
{
    QDBusInterface mdns(BusNames::SysManager, SysManagerPaths::Mdns,
                        QStringLiteral("com.orvex.sysmanager.mdns"), QDBusConnection::systemBus());
    const QDBusReply<void> reply = mdns.call(QStringLiteral("PublishService"), name, type,
                                             QVariant::fromValue(ushort(1)), txt);
    return reply.isValid();
}

void TestModemCommands::browsesServices()
{
    // Published out of type order; within a type the reply's order is kept.
    QVERIFY(publish("meter", "_modbus._tcp", {"serialno=MB-7"}));
    // The CS rows cover how the TXT entries are read. The first entry that begins with "fw" counts
    // and loses three characters: "fw=2.0" shows 2.0, a bare "fw" an empty cell, and "fwx=9.9"
    // shows =9.9 although "fw=1.0" follows. With no such entry the cell is "-".
    QVERIFY(publish("station-b", "_cs._tcp", {"serialno=ZEV-2", "fw=2.0"}));
    QVERIFY(publish("station-a", "_cs._tcp", {"fw", "serialno=ZEV-1"}));
    QVERIFY(publish("station-c", "_cs._tcp", {"fwx=9.9", "fw=1.0"}));
    QVERIFY(publish("home", "_knhome._tcp", {}));
    // Wide characters take two columns each: the column is padded by display width.
    QVERIFY(publish("充电桩", "_knhome._tcp", {"fw=1"}));
    QVERIFY(publish("controller", "_knc._tcp", {"fw=3.1", "serialno=KNC-1"}));
    // A type that is not browsed: it must not show up in the table.
    QVERIFY(publish("other", "_http._tcp", {"fw=0"}));
    // Types come out as KNC, KNH, CS, Modbus, whatever the order of publishing. The name column is
    // 10 wide for "controller" plus one space, so the three wide characters, 6 columns, are
    // followed by 5 spaces.
    const OstrelRun run = ostrelOnce({QStringLiteral("mdns-browse")});
    QCOMPARE(run.out, QByteArray("---------------------------------------------------\n"
                                 "Type   Name       Address   Firmware Serial number \n"
                                 "---------------------------------------------------\n"
                                 "KNC    controller 127.0.0.1 3.1      KNC-1         \n"
                                 "KNH    home       127.0.0.1 -        -             \n"
                                 "KNH    充电桩     127.0.0.1 1        -             \n"
                                 "CS     station-b  127.0.0.1 2.0      ZEV-2         \n"
                                 "CS     station-a  127.0.0.1          ZEV-1         \n"
                                 "CS     station-c  127.0.0.1 =9.9     -             \n"
                                 "Modbus meter      127.0.0.1 -        MB-7          \n"
                                 "---------------------------------------------------\n"));
    QCOMPARE(run.exitCode, 0);
}

void TestModemCommands::worksWithoutSystemManager()
{
    m_sysManager.reset();
    OstrelRun run = ostrelOnce({QStringLiteral("show"), QStringLiteral("modem-status")});
    QCOMPARE(run.out, QByteArray("\n"
                                 "-------------------------\n"
                                 "Modem Status             \n"
                                 "-------------------------\n"
                                 "Manufacturer:        N/A \n"
                                 "Hardware Version:    N/A \n"
                                 "Firmware Version:    N/A \n"
                                 "IMEI:                N/A \n"
                                 "Signal Strength [%]: N/A \n"
                                 "Status:              N/A \n"
                                 "Access Technology:   N/A \n"
                                 "SIM Operator Name:   N/A \n"
                                 "SIM IMSI:            N/A \n"
                                 "USIM ID:             N/A \n"
                                 "-------------------------\n"
                                 "\n"
                                 "com.orvex.sysmanager is not running\n"));
    QCOMPARE(run.exitCode, 1);
    run = ostrelOnce({QStringLiteral("mdns-browse")});
    QCOMPARE(run.out, QByteArray("-----------------------------------------\n"
                                 "Type Name Address Firmware Serial number \n"
                                 "-----------------------------------------\n"
                                 "-----------------------------------------\n"
                                 "com.orvex.sysmanager is not running\n"));
    // Splitting at the newlines gives six parts: four table lines, the message and the empty rest
    // after the last newline. An empty table is as wide as its headings, 5 + 5 + 8 + 9 + 14 = 41.
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 6);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(lines.at(i).size(), 41);
    QCOMPARE(run.exitCode, 1);
    run = ostrelOnce({QStringLiteral("set"), QStringLiteral("sim-lock"), QStringLiteral("true"),
                      QStringLiteral("1234")});
    // The lock is sent without awaiting an answer, yet a missing system manager must still be
    // reported.
    QCOMPARE(run.out, QByteArray("com.orvex.sysmanager is not running\n"));
    QCOMPARE(run.exitCode, 1);
}

void TestModemCommands::sendsAllLookupsFirst()
{
    // A peer in the stand-in's place holds the lookups until all four have come.
    m_sysManager.reset();
    TestPeer peer(m_bus.address());
    QVERIFY(peer.own(BusNames::SysManager));
    // Were the lookups sent one by one, each waiting for its answer, the fourth would never come
    // and the first would stay held. The expected table can therefore only appear if all four are
    // under way together.
    peer.holdUntil({QStringLiteral("ResolveServiceType")}, 4);
    // Each type gets a different kind of answer: one service for KNC and for Modbus, a bus error
    // for CS and an empty list for the rest. The error and the empty list must both leave just
    // their own rows out.
    peer.answer(QStringLiteral("ResolveServiceType"), [](const QDBusMessage& call) {
        const QString type = call.arguments().value(0).toString();
        NetworkMdnsService service;
        if (type == QLatin1String("_knc._tcp")) {
            service.name = QStringLiteral("c1");
            service.address = QStringLiteral("192.0.2.1");
            service.txt = {QStringLiteral("fw=1")};
        } else if (type == QLatin1String("_modbus._tcp")) {
            service.name = QStringLiteral("m1");
            service.address = QStringLiteral("192.0.2.4");
            service.txt = {QStringLiteral("serialno=9")};
        } else if (type == QLatin1String("_cs._tcp")) {
            return call.createErrorReply(QStringLiteral("org.vantrel.test.Error.Secret"),
                                         QStringLiteral("bus error text"));
        } else {
            return call.createReply(QVariant::fromValue(QList<NetworkMdnsService>()));
        }
        return call.createReply(QVariant::fromValue(QList<NetworkMdnsService>{service}));
    });
    const OstrelRun run = ostrelOnce({QStringLiteral("mdns-browse")});
    QCOMPARE(run.out, QByteArray("---------------------------------------------\n"
                                 "Type   Name Address   Firmware Serial number \n"
                                 "---------------------------------------------\n"
                                 "KNC    c1   192.0.2.1 1        -             \n"
                                 "Modbus m1   192.0.2.4 -        9             \n"
                                 "---------------------------------------------\n"));
    // The bus error's own text must not reach the user through the error output either; the exact
    // comparison above already rules it out for the standard output.
    QVERIFY(!run.err.contains("bus error text"));
    // One lookup for each type, with no second try after the error.
    QCOMPARE(peer.calls().size(), 4);
    // The stand-in again, for the tests that follow.
    peer.release(BusNames::SysManager);
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
}

QTEST_GUILESS_MAIN(TestModemCommands)
#include "tst_modemcommands.moc"
