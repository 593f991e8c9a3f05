// The system-manager, hardware-monitor, RFID and LED wrappers against the stand-ins, their rows
// in DBusInterfaces, the stand-ins' new contracts, and the web backend's own bus object.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "standin.h"
#include "sysmanagerseams.h"
#include "testbus.h"
#include "webbackendadaptor.h"
#include "webbusnames.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

namespace {
const QString SimUpgrade = QStringLiteral("org.vantrel.sim.Upgrade");
const QString SimManagement = QStringLiteral("org.vantrel.sim.Management");
const QString SimHwMon = QStringLiteral("org.vantrel.sim.HardwareMonitor");
const QString Management = QStringLiteral("com.orvex.Management");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker text, which tells it apart from an empty one. It
    // also lets QTRY_COMPARE poll for a file that does not exist yet.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Receives the web backend's logout signal on a connection of its own.
class LogoutListener : public QObject {
    Q_OBJECT
public:
    QStringList received;
public Q_SLOTS:
    // The name and the two QString parameters must match the SLOT text used in webBackendObject,
    // because that connection is resolved by signature at run time.
    void onLogout(const QString& user, const QString& ip)
    {
        // Both arguments go into one string, so swapped arguments would show up as a different
        // text.
        received << user + QLatin1Char('@') + ip;
    }
};
} // namespace

class TestPlatformWrappers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sysManagerMembersInOrder();
    void frameSeamsGoThroughTheWrapper();
    void diagnosticsBoundIsItsOwn();
    void softResetLeavesTheStartReason();
    void stationStateThroughASoftReset_data();
    void stationStateThroughASoftReset();
    void standInContracts();
    void networkAndModemValues();
    void tamperSwitch();
    void ledCallsWithoutTheIndicatorDaemon();
    void rfidTags();
    void replacedRfidWrapperDiesOnMain();
    void webBackendObject();

private:
    QStringList calls(StandIn& standIn);

    TestBus m_bus;
    QTemporaryDir m_root;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_hwMon;
    std::unique_ptr<StandIn> m_rfid;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<DBusInterfaces> m_interfaces;
};

void TestPlatformWrappers::initTestCase()
{
    QVERIFY(m_bus.start());
    qputenv("VT_ROOT", m_root.path().toUtf8());
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("tmp"))));
    registerWebBackendDBusTypes();
    // diagnosticsBoundIsItsOwn depends on these: its 650 ms answer must come too late for a
    // default call and in time for the diagnostics.
    DBusTimings::set({500, 800, 1000});
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                            {&m_hwMon, "vt-sim-hwmon", HardwareMonitorNames::Service},
                            {&m_rfid, "vt-sim-rfidd", BusNames::Rfidd}},
                           &error),
             qPrintable(error));
    QVERIFY(QDir().mkpath(m_sysManager->root() + QStringLiteral("/tmp")));
    m_interfaces = std::make_unique<DBusInterfaces>();
}

void TestPlatformWrappers::init()
{
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
}

void TestPlatformWrappers::cleanup()
{
    m_log.reset();
}

QStringList TestPlatformWrappers::calls(StandIn& standIn)
{
    QDBusPendingReply<QStringList> reply = standIn.control().Calls();
    reply.waitForFinished();
    return reply.value();
}

void TestPlatformWrappers::sysManagerMembersInOrder()
{
    // Two wrappers, but one service behind them, so the calls of both appear in a single record
    // and their order can be compared.
    auto system = m_interfaces->getSysManagerIf();
    auto management = m_interfaces->getManagementIf();
    QCOMPARE(system->assembleDiagnostics("/tmp/diag.tar.gz"), true);
    QCOMPARE(system->factorySnapshot(), 0);
    QCOMPARE(system->factoryReset(), 0);
    system->syncFileSystem();
    QCOMPARE(system->clearSecurityWarning(), true);
    system->setFwEnvVariable("bootcount", "0");
    QCOMPARE(system->setTime("2026-12-19T12:00:00Z"), true);
    system->performUpgrade(true);
    QCOMPARE(system->runPpa(), 0);
    management->resetSystem("web");
    // The wrapper takes just the path for AssembleDiagnostics and fills in two empty strings; the
    // other calls pass their arguments as given. The comparison covers the whole list, so an
    // additional call would fail it too.
    QCOMPARE(
        calls(*m_sysManager),
        (QStringList{R"(com.orvex.Diagnostics.AssembleDiagnostics("/tmp/diag.tar.gz", "", ""))",
                     "com.orvex.Factory.FactorySnapshot()", "com.orvex.Factory.FactoryReset()",
                     "com.orvex.System.SyncFileSystem()", "com.orvex.System.ClearSecurityWarning()",
                     R"(com.orvex.System.SetFwEnvVariable("bootcount", "0"))",
                     R"(com.orvex.Time.SetTime("2026-12-19T12:00:00Z"))",
                     "com.orvex.Upgrade.PerformUpgrade(true)", "com.orvex.Restricted.RunPpa()",
                     R"(com.orvex.Management.ResetSystem("web"))"}));
    // A set result reaches the caller unchanged.
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(
        SysManagerPaths::System, QStringLiteral("com.orvex.Factory"),
        QStringLiteral("FactoryReset"), {}, {}, {3}, 0)));
    QCOMPARE(system->factoryReset(), 3);
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::System, QStringLiteral("com.orvex.Factory"),
                     QStringLiteral("FactoryReset"))
        .waitForFinished();
    // Successful calls log nothing, the nonzero result 3 included: it is a value for the caller,
    // not an error.
    QVERIFY(m_log->lines().isEmpty());
}

void TestPlatformWrappers::frameSeamsGoThroughTheWrapper()
{
    // Borrowed, not owned: the test keeps the component.
    SysManagerSeams seams(std::shared_ptr<DBusInterfaces>(m_interfaces.get(), [](auto*) {}));
    seams.setFwEnvVariable("serialno", "42");
    seams.syncFileSystem();
    // Exactly these two calls: the seams add nothing and do not repeat a call.
    QCOMPARE(calls(*m_sysManager),
             (QStringList{R"(com.orvex.System.SetFwEnvVariable("serialno", "42"))",
                          "com.orvex.System.SyncFileSystem()"}));
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(
        SysManagerPaths::System, QStringLiteral("com.orvex.System"),
        QStringLiteral("SyncFileSystem"), QStringLiteral("org.freedesktop.DBus.Error.Failed"),
        QStringLiteral("read-only"), {}, 0)));
    // The seam must let the wrapper's error through. A caller that heard nothing would take its
    // data as written. The bus error's own "read-only" is not part of what it is told.
    try {
        seams.syncFileSystem();
        QFAIL("a failed sync reported as success");
    } catch (const HttpError& error) {
        QCOMPARE(std::string(error.what()), std::string("DBus error"));
    }
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::System, QStringLiteral("com.orvex.System"),
                     QStringLiteral("SyncFileSystem"))
        .waitForFinished();
}

void TestPlatformWrappers::diagnosticsBoundIsItsOwn()
{
    auto system = m_interfaces->getSysManagerIf();
    const QString diagnostics = QStringLiteral("com.orvex.Diagnostics");
    // Longer than the default bound, shorter than its own.
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(SysManagerPaths::System, diagnostics,
                                                        QStringLiteral("AssembleDiagnostics"), {},
                                                        {}, {true}, 650)));
    CallOutcome outcome =
        runOffMain([&] { return QVariant(system->assembleDiagnostics("/tmp/d")); });
    QVERIFY2(!outcome.threw, outcome.text.c_str());

    // Now 6000 ms, beyond any of the bounds set in initTestCase: the longer bound is still a
    // bound, and the call ends with 503.
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(SysManagerPaths::System, diagnostics,
                                                        QStringLiteral("AssembleDiagnostics"), {},
                                                        {}, {true}, 6000)));
    outcome = runOffMain([&] { return QVariant(system->assembleDiagnostics("/tmp/d")); });
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.status, 503);
    QCOMPARE(outcome.text, std::string("No answer from the system manager"));
    QVERIFY2(outcome.elapsedMs < 3000, qPrintable(QString::number(outcome.elapsedMs)));
    // Begins a new capture, so that the check for no lines covers only the failure that follows.
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
    // Even the generic failure is told as "DBus error", and nothing is logged.
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(
        SysManagerPaths::System, diagnostics, QStringLiteral("AssembleDiagnostics"),
        QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("disk full"), {}, 0)));
    // This differs from a call with a result made through handleDbusError, where the same error
    // name gives the client "Error: " with the message and leaves a log line.
    outcome = runOffMain([&] { return QVariant(system->assembleDiagnostics("/tmp/d")); });
    QCOMPARE(outcome.text, std::string("DBus error"));
    QVERIFY(m_log->lines().isEmpty());
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::System, diagnostics, QStringLiteral("AssembleDiagnostics"))
        .waitForFinished();

    // The default bound stays with every other call.
    QVERIFY(succeeded(
        m_sysManager->control().SetAnswer(SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
                                          QStringLiteral("SetTime"), {}, {}, {true}, 650)));
    // The same 650 ms as the diagnostics call that succeeded, but under the default bound it must
    // run out.
    outcome = runOffMain([&] { return QVariant(system->setTime("x")); });
    QCOMPARE(outcome.text, std::string("No answer from the system manager"));
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
                     QStringLiteral("SetTime"))
        .waitForFinished();
}

void TestPlatformWrappers::softResetLeavesTheStartReason()
{
    // Below VT_ROOT. The file is removed first because an earlier soft reset could have left one.
    const QString file = m_root.filePath(QStringLiteral("tmp/vt-start-reason"));
    QFile::remove(file);
    auto management = m_interfaces->getManagementIf();
    management->resetSystem("plain");
    QVERIFY(!QFile::exists(file));
    {
        // Deliberately longer than "webreset" and its newline: if the file were overwritten
        // without being cut, the tail of the old text would remain and the comparison would fail.
        QFile earlier(file);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an older and longer reason\n");
    }
    management->softResetSystem("web");
    QCOMPARE(readFile(file), QByteArray("webreset\n"));
    // A plain reset neither writes nor removes the file, so the reason from the soft reset is
    // still there.
    management->resetSystem("plain");
    QCOMPARE(readFile(file), QByteArray("webreset\n"));

    // An unwritable folder does not hold the reset back.
    QVERIFY(QFile::remove(file));
    // With the folder gone the file cannot be created, which makes the write fail whatever rights
    // the test runs with.
    QVERIFY(QDir(m_root.filePath(QStringLiteral("tmp"))).removeRecursively());
    management->softResetSystem("web");
    QVERIFY(!QFile::exists(file));
    // Both soft resets reached the system manager, including the one whose reason could not be
    // written.
    QCOMPARE(calls(*m_sysManager).filter(QStringLiteral("SoftResetSystem")).size(), 2);
    // Puts the folder back for the tests that follow.
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("tmp"))));
}

void TestPlatformWrappers::stationStateThroughASoftReset_data()
{
    QTest::addColumn<int>("backTo");
    QTest::newRow("back to 1") << 1;
    QTest::newRow("to 2") << 2;
    QTest::newRow("nowhere") << -1;
}

void TestPlatformWrappers::stationStateThroughASoftReset()
{
    QFETCH(int, backTo);
    auto management = m_interfaces->getManagementIf();
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, SimManagement, QStringLiteral("SoftResetBackTo"),
        QDBusVariant(backTo))));
    // Set in each row, since the row before leaves its own end state behind: after "to 2" the
    // station would still be at 2.
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, Management, QStringLiteral("StationState"), QDBusVariant(1))));
    QCOMPARE(management->stationState(), 1);
    management->softResetSystem("web");
    // The state changes some time after the call has returned, so it is polled. First it must drop
    // to 0, and only then is the return to backTo looked for.
    QTRY_COMPARE(management->stationState(), 0);
    if (backTo >= 0)
        QTRY_COMPARE(management->stationState(), backTo);
    else {
        // That something does not happen can only be shown by waiting for a while; the state must
        // still be 0 after 500 ms.
        QTest::qWait(500);
        QCOMPARE(management->stationState(), 0);
    }
}

void TestPlatformWrappers::standInContracts()
{
    // PerformUpgrade: the status file appears after the delay, with the preset text.
    const QString status = m_sysManager->root() + QStringLiteral("/var/volatile/fw-upgrade-status");
    // An upgrade started in an earlier test may have left the file, and then the check for its
    // absence right after the call would fail.
    QFile::remove(status);
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::System, SimUpgrade, QStringLiteral("StatusDelayMs"), QDBusVariant(300))));
    m_interfaces->getSysManagerIf()->performUpgrade(false);
    // Checked directly after the call, within the preset 300 ms: performUpgrade returns without
    // waiting for the status.
    QVERIFY(!QFile::exists(status));
    QTRY_COMPARE(readFile(status), QByteArray("InstalledRebootRequired"));
    QVERIFY(succeeded(m_sysManager->control().SetProperty(SysManagerPaths::System, SimUpgrade,
                                                          QStringLiteral("Status"),
                                                          QDBusVariant(QStringLiteral("Failed")))));
    m_interfaces->getSysManagerIf()->performUpgrade(false);
    // The file still holds the earlier text at first, so this polls until the second upgrade has
    // replaced it.
    QTRY_COMPARE(readFile(status), QByteArray("Failed"));

    // ClearSecurityWarning removes the warning file.
    const QString warning =
        m_sysManager->root() + QStringLiteral("/mnt/data/secure/security_warning");
    QVERIFY(QDir().mkpath(QFileInfo(warning).path()));
    // The temporary QFile creates an empty file and closes it at the end of the statement. Only
    // the file's existence matters here.
    QFile(warning).open(QIODevice::WriteOnly);
    QVERIFY(QFile::exists(warning));
    QCOMPARE(m_interfaces->getSysManagerIf()->clearSecurityWarning(), true);
    QVERIFY(!QFile::exists(warning));

    // A preset PIN: only it locks the SIM.
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Modem, QStringLiteral("org.vantrel.sim.Modem"), QStringLiteral("SimPin"),
        QDBusVariant(QStringLiteral("4711")))));
    auto sim = m_interfaces->getModemSimIf();
    QCOMPARE(sim->simLock(true, "0000"), false);
    QCOMPARE(sim->simLock(true, "4711"), true);
    QCOMPARE(calls(*m_sysManager).filter(QStringLiteral("simLock")),
             (QStringList{R"(com.orvex.sysmanager.sim.simLock(true, "0000"))",
                          R"(com.orvex.sysmanager.sim.simLock(true, "4711"))"}));
    m_sysManager->control()
        .SetProperty(SysManagerPaths::Modem, QStringLiteral("org.vantrel.sim.Modem"),
                     QStringLiteral("SimPin"), QDBusVariant(QString()))
        .waitForFinished();
}

void TestPlatformWrappers::networkAndModemValues()
{
    auto network = m_interfaces->getNetworkManagerIf();
    for (bool wan : {true, false}) {
        QVERIFY(succeeded(m_sysManager->control().SetProperty(
            SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
            QStringLiteral("HasWanConnection"), QDBusVariant(wan))));
        // The bus property is a bool, while the wrapper hands it on as the number 1 or 0.
        QCOMPARE(network->hasWanConnection(), wan ? 1 : 0);
    }
    const QString modem = QStringLiteral("com.orvex.sysmanager.modem");
    // Larger than 2147483647, the highest signed 32-bit value. A conversion through int anywhere
    // on the way would change the number.
    QVERIFY(succeeded(m_sysManager->control().SetProperty(SysManagerPaths::Modem, modem,
                                                          QStringLiteral("SignalQuality"),
                                                          QDBusVariant(4000000000u))));
    QVERIFY(succeeded(
        m_sysManager->control().SetProperty(SysManagerPaths::Modem, modem, QStringLiteral("Imei"),
                                            QDBusVariant(QStringLiteral("356938035643809")))));
    // The Ü takes two bytes in UTF-8, so the comparison further down would fail if the wrapper
    // converted the text as Latin-1.
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Modem, QStringLiteral("com.orvex.sysmanager.sim"),
        QStringLiteral("UsimId"), QDBusVariant(QStringLiteral("8949 Ü")))));
    auto modemIf = m_interfaces->getModemIf();
    QCOMPARE(modemIf->signalQuality(), 4000000000u);
    QCOMPARE(modemIf->imei(), std::string("356938035643809"));
    // No test sets the status or the IMSI, and an unset value must arrive as an empty string, not
    // as an error.
    QCOMPARE(modemIf->status(), std::string());
    QCOMPARE(m_interfaces->getModemSimIf()->usimId(), std::string("8949 Ü"));
    QCOMPARE(m_interfaces->getModemSimIf()->imsi(), std::string());
}

void TestPlatformWrappers::tamperSwitch()
{
    auto hwMon = m_interfaces->getHwMonIf();
    QCOMPARE(hwMon->getTamperPinState(), false);
    QVERIFY(succeeded(m_hwMon->control().SetProperty(HardwareMonitorNames::Path, SimHwMon,
                                                     QStringLiteral("TamperPinState"),
                                                     QDBusVariant(true))));
    // The changed switch is seen at once because each reading goes to the bus again; the record
    // below holds two calls for the two readings.
    QCOMPARE(hwMon->getTamperPinState(), true);
    QCOMPARE(calls(*m_hwMon), (QStringList{"com.orvex.hardwaremonitor.GetTamperPinState()",
                                           "com.orvex.hardwaremonitor.GetTamperPinState()"}));

    // The a{si} maps of the other readings.
    QDBusMessage call = QDBusMessage::createMethodCall(
        HardwareMonitorNames::Service, HardwareMonitorNames::Path,
        QStringLiteral("com.orvex.hardwaremonitor"), QStringLiteral("GetSensors"));
    // GetSensors is called without a wrapper. The argument must be a plain int, as its type
    // becomes part of the call's signature.
    call << 1;
    QDBusReply<QMap<QString, int>> sensors = QDBusConnection::systemBus().call(call);
    QVERIFY(sensors.isValid());
    QCOMPARE(sensors.value(), (QMap<QString, int>{{"supply12", 12000}}));

    m_hwMon.reset();
    QTRY_VERIFY(
        m_log->lines().contains("<7>[onServiceUnregistered] Service com.orvex.hardwaremonitor "
                                "un-registered (/HardwareMonitor)."));
    // The error names the service in plain words for the client, while the log line checked below
    // has its bus name.
    try {
        m_interfaces->getHwMonIf()->getTamperPinState();
        QFAIL("no error without the hardware monitor");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 503);
        QCOMPARE(std::string(error.what()), std::string("No answer from the hardware monitor"));
    }
    QVERIFY(m_log->contains("<3>[getInstance] Service com.orvex.hardwaremonitor is not available"));
}

void TestPlatformWrappers::ledCallsWithoutTheIndicatorDaemon()
{
    auto leds = m_interfaces->getLedManagerIf();
    for (const auto& call : {std::function<void()>([&] { leds->setRfidBrightness(80); }),
                             std::function<void()>([&] { leds->indicateRfid(3); })}) {
        try {
            call();
            QFAIL("no error without the indicator daemon");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 503);
            QCOMPARE(std::string(error.what()), std::string("No answer from Flarion"));
        }
    }
}

void TestPlatformWrappers::rfidTags()
{
    auto rfid = m_interfaces->getRfidIf();
    // Sends the signal with three arguments, the tag between two numbers, as the RFID service
    // would.
    const auto present = [this](const QString& tag) {
        QVERIFY(succeeded(m_rfid->control().EmitSignal(
            RfiddPaths::Rfid, RfiddInterfaces::Rfid, QStringLiteral("TagsReceived"), {7, tag, 9})));
    };
    present(QStringLiteral("BEFORE"));
    // Gives the signal time to arrive. Without the pause, BEFORE could come in after listening has
    // begun and be stored after all.
    QTest::qWait(100);
    rfid->listenForTags(true);
    QVERIFY(!rfid->lastTag());
    present(QStringLiteral("04A1B2C3"));
    present(QStringLiteral(" second,tag "));
    // Only the latest tag is kept, and unchanged, with its spaces and comma. value_or covers the
    // polls before any tag has arrived, when there is nothing to read.
    QTRY_COMPARE(rfid->lastTag().value_or(QString()), QStringLiteral(" second,tag "));

    // Twice on, once off: no longer stored.
    rfid->listenForTags(true);
    // Listening is a switch and not a count: one call with false ends it after two with true. The
    // stored tag is dropped as well, since lastTag is empty below although " second,tag " was
    // there before.
    rfid->listenForTags(false);
    present(QStringLiteral("AFTER"));
    QTest::qWait(200);
    QVERIFY(!rfid->lastTag());

    // The reader's number travels as one byte: 257 is 256 + 1 and reaches the service as 1, as the
    // record shows.
    QCOMPARE(int(rfid->getReaderError(257)), 0);
    QCOMPARE(calls(*m_rfid).filter(QStringLiteral("GetReaderError")),
             QStringList{"com.halvern.rfidd.GetReaderError(1)"});
}

void TestPlatformWrappers::replacedRfidWrapperDiesOnMain()
{
    // This copy keeps the wrapper alive after the manager has replaced it, which makes the test
    // the last owner.
    std::shared_ptr<RfidIf> old = m_interfaces->getRfidIf();
    QThread* diedOn = nullptr;
    QPointer<RfidIf> watch(old.get());
    // A direct connection runs the lambda on the thread that destroys the object. A queued one
    // would run on the test's own thread and report the main thread whatever happened.
    connect(
        old.get(), &QObject::destroyed, this, [&] { diedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    // The name changes owners, whereupon DBusInterfaces creates a new wrapper; the next line polls
    // until it is handed out.
    QVERIFY(succeeded(m_rfid->control().ReclaimName()));
    QTRY_VERIFY(m_interfaces->getRfidIf() != old);
    // Moving the pointer into the thread leaves none here, so the reset drops the last reference
    // off the main thread. The object must not die there: the next line turns the main loop until
    // it has been deleted.
    std::thread([held = std::move(old)]() mutable { held.reset(); }).join();
    QTRY_VERIFY(watch.isNull());
    QCOMPARE(diedOn, QThread::currentThread());
}

void TestPlatformWrappers::webBackendObject()
{
    // A second web backend: the name is taken, it logs and runs on.
    QDBusConnection first =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("first"));
    // Takes the name from another connection, so the adaptor below finds it in use.
    QVERIFY(first.registerService(BusNames::WebBackend));
    {
        // The scope ends this adaptor before the name is released, so the one made later is the
        // only adaptor left to register it.
        WebBackendAdaptor second;
        const QStringList lines = m_log->lines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first(), "<3>[WebBackendAdaptor] Failed to register dbus service: "
                                "com.orvex.webbackend is owned by another connection");
    }
    first.unregisterService(BusNames::WebBackend);
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));

    WebBackendAdaptor adaptor;
    // The listener has its own connection, so the signal has to travel over the bus to reach it.
    QDBusConnection listenerBus =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("listener"));
    LogoutListener listener;
    QVERIFY(listenerBus.connect(BusNames::WebBackend, WebBusPaths::WebBackend,
                                WebBusInterfaces::WebBackend, QStringLiteral("UserLoggedOut"),
                                &listener, SLOT(onLogout(QString, QString))));
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        BusNames::WebBackend, WebBusPaths::WebBackend,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QString xml;
    // The call blocks its thread, and the object that must answer it lives in this same process.
    // Made on the main thread, it could keep the adaptor from replying until the timeout.
    runOffMain([&] {
        xml = listenerBus.call(introspect).arguments().value(0).toString();
        return QVariant();
    });
    const qsizetype begin = xml.indexOf(QLatin1String("<interface name=\"com.orvex.webbackend\">"));
    QVERIFY2(begin >= 0, qPrintable(xml));
    // Cuts out the adaptor's own interface. QtDBus also lists its standard interfaces in the XML,
    // and their methods and signals would distort the counts.
    const QString own = xml.mid(begin, xml.indexOf(QLatin1String("</interface>"), begin) - begin);
    QCOMPARE(own.count(QLatin1String("<signal ")), 1);
    // The object offers nothing that can be called or read: its whole interface is the one signal.
    QCOMPARE(own.count(QLatin1String("<method ")) + own.count(QLatin1String("<property ")), 0);
    QVERIFY(own.contains(QLatin1String("<signal name=\"UserLoggedOut\">")));
    // Two text arguments, the user first; attribute order is the binding's.
    const QRegularExpression args(
        QStringLiteral("<arg (?=[^>]*name=\"userName\")(?=[^>]*type=\"s\")[^>]*/>\\s*"
                       "<arg (?=[^>]*name=\"clientIp\")(?=[^>]*type=\"s\")[^>]*/>"));
    QVERIFY2(own.contains(args), qPrintable(own));

    // Emitted on a connection thread, it leaves once, from the main loop.
    std::thread([&] {
        // Emitted from a thread that has no event loop and ends right afterwards, so the delivery
        // cannot depend on it.
        emit adaptor.UserLoggedOut(QStringLiteral("admin"), QStringLiteral("127.0.0.1"));
    }).join();
    QTRY_COMPARE(listener.received, QStringList{"admin@127.0.0.1"});
    // The second one comes from the main thread, which covers the direct way as well.
    emit adaptor.UserLoggedOut(QStringLiteral("user"), QStringLiteral("::1"));
    QTRY_COMPARE(listener.received.size(), 2);
    // Time for a surplus copy to arrive; without it a signal sent twice could go unnoticed by the
    // final comparison.
    QTest::qWait(200);
    QCOMPARE(listener.received, (QStringList{"admin@127.0.0.1", "user@::1"}));
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

// The tests need the application's event loop but no display, as on a build machine.
QTEST_GUILESS_MAIN(TestPlatformWrappers)
#include "tst_platformwrappers.moc"
