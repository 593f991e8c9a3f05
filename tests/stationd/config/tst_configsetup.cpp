// The configuration manager's set-up: what it builds and in which order, the central-system
// address, the reboot after a firmware installation, the listing of the applied settings, the
// delayed effects of changed settings and the rules for the RFID reader.

#include "busnames.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "dbusmanager.h"
#include "dbusservicebackend.h"
#include "knutil.h"
#include "messagelog.h"
#include "setupdoubles.h"
#include "standin.h"
#include "testbus.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {
// Platform file for tests that do not pass one of their own.
const QByteArray TwoOutlets = QByteArrayLiteral("[outlet]\nsize=2\n");
// Ends in a dot so that a call can be appended. Recorded calls are compared as text of the form
// interface.Method("argument").
const QString Management = QStringLiteral("com.orvex.Management.");
const QString RebootReason =
    QStringLiteral("vantrel: Rebooting the station as there's been a previous FW upgrade.");

// Searches for a part of the text and ignores the level, which suits proving absence: a secret
// must not turn up in whatever kind of entry.
bool anyEntryContains(const MessageLog& log, const QString& part)
{
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.text.contains(part))
            return true;
    }
    return false;
}

// Gives the position of the first match, so that two messages can be compared by order. A missing
// text gives -1, which fails a check for coming later than a message that was found.
int indexOfEntry(const MessageLog& log, const QString& part)
{
    for (int i = 0; i < log.entries().size(); ++i) {
        if (log.entries().at(i).text.contains(part))
            return i;
    }
    return -1;
}
} // namespace

class TestConfigSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void setupBuildsInOrder();
    void backendFromTheEventLoop();
    void loadBalancingControllerStarts();
    void applySettingsReplacesTheBackend();
    void centralSystemAddress_data();
    void centralSystemAddress();
    void rebootAfterFirmwareUpgrade_data();
    void rebootAfterFirmwareUpgrade();
    void listingKeepsSecrets();
    void delayedEffects_data();
    void delayedEffects();
    void rfidReaderNeeded_data();
    void rfidReaderNeeded();
    void rfidReaderShared_data();
    void rfidReaderShared();

private:
    void _load(const QByteArray& mainIni = QByteArray(), const QByteArray& platformIni = TwoOutlets,
               const QByteArray& writeOnlyIni = QByteArray());
    QStringList _sysManagerCalls();

    TestBus m_bus;
    QTemporaryDir m_root;
    std::unique_ptr<StandIn> m_sysManager;
    // RecordedSetup holds a pointer to this list, so it has to stay declared ahead of m_setup and
    // outlive it.
    EventLog m_events;
    std::unique_ptr<ConfigFixture> m_files;
    std::unique_ptr<RecordedSetup> m_setup;
};

void TestConfigSetup::initTestCase()
{
    QVERIFY(m_bus.start());
    // loadBalancingControllerStarts() places its kirnet.ini below this temporary directory, at
    // mnt/data/etc, so the machine's own directories are not involved.
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    // Replaces the sync step with one that does nothing, so saving settings does not wait for the
    // disk through it.
    ConfigurationManager::setFileSystemSync([] {});
    // Done once for the whole run; the tests later look up registered objects on this same
    // DBusManager connection.
    QVERIFY(DBusManager::instance().registerServices());
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
}

// Qt Test calls this after each test function and each data row, also after a failed one. The
// manager goes before the files it was set up with, and the events are cleared last, so that
// anything recorded during destruction goes too.
void TestConfigSetup::cleanup()
{
    m_setup.reset();
    m_files.reset();
    m_events.clear();
    // This state lives outside the objects reset above. Without this call, an answer found while
    // kirnet.ini existed could reach the next test.
    KnUtil::forgetKirnetEnabled();
}

// Leaves setup() to the caller, so that a test can still adjust the doubles first, as
// rebootAfterFirmwareUpgrade() does. The files are written before the manager is built.
void TestConfigSetup::_load(const QByteArray& mainIni, const QByteArray& platformIni,
                            const QByteArray& writeOnlyIni)
{
    m_files = std::make_unique<ConfigFixture>(mainIni, platformIni);
    // An empty argument means that no write-only file is written here, which is not the same as
    // writing an empty one.
    if (!writeOnlyIni.isEmpty())
        ConfigFixture::write(m_files->writeOnlyPath, writeOnlyIni, 0600);
    m_setup = std::make_unique<RecordedSetup>(&m_events);
    // Puts the manager's signal into the same list as the calls on the doubles, so that its place
    // among them can be checked.
    connect(m_setup->manager.get(), &ConfigurationManager::backendCreated, this,
            [this] { m_events.append(QStringLiteral("backendCreated")); });
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
}

QStringList TestConfigSetup::_sysManagerCalls()
{
    QDBusPendingReply<QStringList> calls = m_sysManager->control().Calls();
    calls.waitForFinished();
    return calls.value();
}

// Compares the complete list of events, so an additional, missing or swapped step fails as well.
// The identity CP-7 is appended to the endpoint, which gives the address ending in /ocpp/CP-7.
void TestConfigSetup::setupBuildsInOrder()
{
    _load("[General]\nchargeboxidentity=CP-7\nendpoint=ws://cs.example:9000/ocpp\n");
    m_setup->manager->setup();

    // Without a protocol the backend exists before set-up goes on, so it reaches the session
    // manager, the station and the firmware upgrade before anything else is built.
    const EventLog expected{
        "buildStation",
        "setStationIdentity CP-7",
        "createBackendFactory 0 ws://cs.example:9000/ocpp/CP-7",
        "session manager setBackend",
        "station setBackend",
        "firmware setBackend",
        "backendCreated",
        "prepareFirmwareUpgrade",
        "indicate 0 5",
        "createAlarmService",
        "createDiagnosticManager",
        "createLoadBalancingStatus",
    };
    QCOMPARE(m_events, expected);
    // With the manager as parent, the service is destroyed together with it; the same is checked
    // for the status object below.
    QCOMPARE(m_setup->services.alarmService->parent(), m_setup->manager.get());

    // The cast gives null both when nothing is registered at the path and when the object has
    // another type, so one check covers both.
    auto* backendStatus = qobject_cast<DBusServiceBackend*>(
        DBusManager::instance().connection().objectRegisteredAt(StationCorePaths::Backend));
    QVERIFY(backendStatus);
    QCOMPARE(backendStatus->parent(), m_setup->manager.get());
    // The backend came before the status object, so its registration is not published.
    auto* backend = qobject_cast<RecordingBackend*>(m_setup->services.station.backend());
    QVERIFY(backend);
    QCOMPARE(backend->calls, QStringList{"start"});
    emit backend->backendRegistrationNotification(true);
    QVERIFY(!backendStatus->connectedToBackend());

    // The calls go to another process and need time to arrive, hence the polling. Number and order
    // of the calls must match.
    QTRY_COMPARE(_sysManagerCalls(),
                 QStringList({"com.orvex.Diagnostics.ManageCoreDumps(\"disable\")",
                              Management + "RestartService(\"EvseManager\")"}));
}

// The counterpart of setupBuildsInOrder(): with a protocol configured, setup() finishes first and
// the backend follows from the event loop.
void TestConfigSetup::backendFromTheEventLoop()
{
    _load("[General]\nprotocol=ocpp16\n");
    m_setup->manager->setup();
    QVERIFY(m_events.contains("createLoadBalancingStatus"));
    // No event loop has run since setup() returned, so the backend cannot have been handed over
    // yet.
    QVERIFY(!m_events.contains("station setBackend"));

    QTRY_VERIFY(m_events.contains("backendCreated"));
    QCOMPARE(m_events.count("backendCreated"), 1);
    // The station has its backend before the signal goes out, so a receiver of backendCreated can
    // already ask the station for it.
    QVERIFY(m_events.indexOf("station setBackend") < m_events.indexOf("backendCreated"));
    auto* backendStatus = qobject_cast<DBusServiceBackend*>(
        DBusManager::instance().connection().objectRegisteredAt(StationCorePaths::Backend));
    QVERIFY(backendStatus);
    // Here the status object existed before the backend and follows its registration. In
    // setupBuildsInOrder() the same signal leaves the status unchanged.
    emit m_setup->services.station.backend()->backendRegistrationNotification(true);
    QVERIFY(backendStatus->connectedToBackend());
}

void TestConfigSetup::loadBalancingControllerStarts()
{
    // The site's controller: full load balancing with its tree file.
    const QString etc = m_root.filePath(QStringLiteral("mnt/data/etc"));
    QVERIFY(QDir().mkpath(etc));
    // Has to exist before set-up runs; a section header alone is enough content.
    ConfigFixture::write(etc + QStringLiteral("/kirnet.ini"), "[fuse]\n");
    _load("[General]\nlocalcontroller=1\n");
    m_setup->manager->setup();
    // Removed ahead of the checks, because a failing QVERIFY leaves the function at once and the
    // file would remain for the tests that follow.
    QFile::remove(etc + QStringLiteral("/kirnet.ini"));

    const qsizetype started = m_events.indexOf("startLoadBalancingController");
    // If the controller was not started, the position is -1 and this check fails.
    QVERIFY(started > m_events.indexOf("createAlarmService"));
    QVERIFY(started < m_events.indexOf("createDiagnosticManager"));
}

void TestConfigSetup::applySettingsReplacesTheBackend()
{
    _load();
    m_setup->manager->setup();
    // A QPointer becomes null when its object is destroyed, so the end of the first backend can be
    // seen without following a dangling pointer.
    QPointer<Backend> first = m_setup->services.station.backend();
    QVERIFY(first);
    // Drops the events of set-up, so that the checks below refer to applySettings() alone.
    m_events.clear();

    m_setup->manager->applySettings();
    QVERIFY(m_setup->services.station.backend());
    QVERIFY(m_setup->services.station.backend() != first.data());
    // The one before goes with its factory, after its successor has been handed over.
    QVERIFY(!first);
    QCOMPARE(m_events.count("backendCreated"), 1);
    // The indication belongs to set-up and is not repeated when settings are applied again.
    QVERIFY(!m_events.contains("indicate 0 5"));
}

// The rows show that the identity ends up as exactly one path segment. Characters that would start
// a new step, a query, a fragment, a user part or a port are percent-encoded.
void TestConfigSetup::centralSystemAddress_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("url");
    QTest::newRow("joined by a slash") << "ws://cs.example/ocpp"
                                       << "CP-1"
                                       << "ws://cs.example/ocpp/CP-1";
    QTest::newRow("endpoint ends with a slash") << "wss://cs.example/ocpp/"
                                                << "CP-1"
                                                << "wss://cs.example/ocpp/CP-1";
    QTest::newRow("path steps stay in the identity") << "ws://cs.example/ocpp"
                                                     << "CP/../admin"
                                                     << "ws://cs.example/ocpp/CP%2F..%2Fadmin";
    QTest::newRow("query and fragment") << "ws://cs.example/ocpp"
                                        << "a?b#c"
                                        << "ws://cs.example/ocpp/a%3Fb%23c";
    QTest::newRow("user and port") << "ws://cs.example/ocpp/"
                                   << "x@evil:80"
                                   << "ws://cs.example/ocpp/x%40evil%3A80";
    // Dots usually stay as they are, but a segment made of two dots alone would be resolved as one
    // step up, so it is written as %2E%2E. In CP/../admin the encoded slashes already prevent
    // that, and the dots remain.
    QTest::newRow("a dot segment alone") << "ws://cs.example/ocpp"
                                         << ".."
                                         << "ws://cs.example/ocpp/%2E%2E";
    QTest::newRow("blank") << "ws://cs.example/ocpp"
                           << "CP 1"
                           << "ws://cs.example/ocpp/CP%201";
}

// Endpoint and identity are changed on a running manager, so the address under test is the one
// applySettings() builds, not one read from a file at set-up.
void TestConfigSetup::centralSystemAddress()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, identity);
    QFETCH(QString, url);
    _load();
    m_setup->manager->setup();
    QVERIFY(m_setup->manager->setValue(Setting::Endpoint, endpoint));
    QVERIFY(m_setup->manager->setValue(Setting::ChargeBoxIdentity, identity));
    m_setup->manager->applySettings();

    // Set-up may have recorded an address as well; the last one belongs to applySettings().
    QCOMPARE(m_setup->services.urls.last(), url);
    const QUrl parsed(url);
    QCOMPARE(parsed.host(), QStringLiteral("cs.example"));
    QCOMPARE(parsed.port(), -1);
    QVERIFY(parsed.query().isEmpty() && parsed.fragment().isEmpty());
    // Counted in encoded form, where a slash from the identity is still %2F. For
    // /ocpp/CP%2F..%2Fadmin two slashes remain, one before each segment.
    QCOMPARE(parsed.path(QUrl::FullyEncoded).count(QLatin1Char('/')), 2);
    // The station is given the identity as entered; the encoding applies to the address alone.
    QVERIFY(m_events.contains(QStringLiteral("setStationIdentity ") + identity));
}

// line is the part of the log message to look for. Left empty, it means that no message about an
// earlier upgrade may appear at all.
void TestConfigSetup::rebootAfterFirmwareUpgrade_data()
{
    QTest::addColumn<bool>("statusFile");
    QTest::addColumn<bool>("rebootRequired");
    QTest::addColumn<QString>("line");
    QTest::newRow("installed, reboot required")
        << true << true << "Rebooting the station as there's been a previous FW upgrade.";
    QTest::newRow("installed, no reboot needed")
        << true << false
        << "Not rebooting the station although there's been a previous FW upgrade.";
    QTest::newRow("no status file") << false << false << "";
}

void TestConfigSetup::rebootAfterFirmwareUpgrade()
{
    QFETCH(bool, statusFile);
    QFETCH(bool, rebootRequired);
    QFETCH(QString, line);
    _load();
    // The doubles must be prepared before setup(), which acts on both answers.
    m_setup->services.statusFile = statusFile;
    m_setup->services.rebootRequired = rebootRequired;
    MessageLog log;
    m_setup->manager->setup();

    if (line.isEmpty()) {
        QVERIFY(!anyEntryContains(log, QStringLiteral("previous FW upgrade")));
    } else {
        const int reported = indexOfEntry(log, line);
        QVERIFY(reported >= 0);
        // The listing still follows.
        QVERIFY(indexOfEntry(log, QStringLiteral("applySettings \"NumberOfConnectors\"")) >
                reported);
    }
    // This call is made in each row, with or without a reset, so it marks the point at which the
    // calls of set-up can be examined.
    QTRY_VERIFY(_sysManagerCalls().contains(Management + "RestartService(\"EvseManager\")"));
    // The reset has to carry the full reason as its argument. It is expected in the first row
    // alone, where rebootRequired is true.
    const QString reset = Management + QStringLiteral("ResetSystem(\"%1\")").arg(RebootReason);
    QCOMPARE(_sysManagerCalls().contains(reset), rebootRequired);
}

// A secret may show in the listing by its state, as set or as default, but not by its value. The
// key comes from the write-only file and the PIN from the main file, so both sources are covered.
void TestConfigSetup::listingKeepsSecrets()
{
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    _load("[General]\nchargeboxidentity=CP-9\n[interface]\nmodem\\pin=90817\n", TwoOutlets,
          "[ocpp]\nAuthorizationKey=" + key.toLatin1() + "\n");
    MessageLog log;
    m_setup->manager->setup();

    // The NumberOfConnectors line shows a setting listed under one name and stored under another:
    // its 2 is the outlet/size of the platform file.
    for (const char* line :
         {"applySettings \"AuthorizationKey\" has been set",
          "applySettings \"interface/modem/pin\" has been set",
          "applySettings \"Automation/MqttPassword\" has the default value",
          "applySettings \"HeartbeatInterval\" virtual",
          "applySettings \"NumberOfConnectors\" = \"2\" AKA \"outlet/size\" P RO",
          "applySettings \"chargeboxidentity\" = \"CP-9\" AKA \"chargeboxidentity\" C RW"})
        QVERIFY2(log.contains(QtDebugMsg, QString::fromLatin1(line)), line);
    // Searches the whole log since before set-up, not just the lines of the listing.
    QVERIFY(!anyEntryContains(log, key));
    QVERIFY(!anyEntryContains(log, QStringLiteral("90817")));
}

void TestConfigSetup::delayedEffects_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("event");
    QTest::newRow("reader switched off") << "RfidEnabled"
                                         << "false" << Management + "RestartRfidcd()"
                                         << "setRfidLedsEnabled 0";
    QTest::newRow("authorization mode") << "outlet/1/authmode"
                                        << "1" << Management + "RestartRfidcd()"
                                        << "setRfidLedsEnabled 1";
    // A new log level restarts a service and does not touch the doubles, so the event stays empty.
    QTest::newRow("log level") << "LogLevel"
                               << "debug" << Management + "RestartService(\"SystemdJournald\")"
                               << "";
}

// Checks that the effect of a change is held back at first and then comes exactly once.
void TestConfigSetup::delayedEffects()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, call);
    QFETCH(QString, event);
    // One operative outlet and one reader, so that the changed setting alone decides whether the
    // reader is in use.
    _load("[General]\navailability=0.Operative, 1.Operative, 2.Operative\n",
          "[outlet]\nsize=1\n[hwfeatures]\nrfid_devices=1\n");
    m_setup->manager->setup();
    // The core-dump setting and the restart of set-up itself.
    QTRY_COMPARE(_sysManagerCalls().size(), 2);
    // Cleared after both calls have arrived; a late one would otherwise break the check for an
    // empty list below.
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    m_events.clear();

    QCOMPARE(m_setup->manager->changeConfiguration(key, value),
             int(ConfigurationManager::Accepted));
    // Half the delay is long enough to reveal an effect that comes at once and short enough not to
    // reach the real one. The wait keeps the event loop running.
    QTest::qWait(ConfigurationManager::DelayedEffectMs / 2);
    QVERIFY(_sysManagerCalls().isEmpty());
    QVERIFY(m_events.isEmpty());
    QTRY_COMPARE(_sysManagerCalls(), QStringList{call});
    // Compared without polling: the event must already be recorded when the bus call is seen.
    QCOMPARE(m_events, event.isEmpty() ? EventLog() : EventLog{event});
}

// The reader is needed when it is switched on, one is fitted, and at least one existing outlet
// both authorizes and is operative. The last two columns hold the answer without and with pending
// availability changes.
void TestConfigSetup::rfidReaderNeeded_data()
{
    QTest::addColumn<int>("outlets");
    QTest::addColumn<int>("readers");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("authMode1");
    QTest::addColumn<int>("authMode2");
    QTest::addColumn<QByteArray>("availability");
    QTest::addColumn<QList<int>>("pending");
    QTest::addColumn<bool>("needed");
    QTest::addColumn<bool>("neededWithPending");

    const QByteArray allOperative = "0.Operative, 1.Operative, 2.Operative";
    const QByteArray secondInoperative = "0.Operative, 1.Operative, 2.Inoperative";
    // More outlets than the station supports read as its default of two.
    QTest::newRow("three outlets read as two")
        << 3 << 1 << true << 0 << 0 << secondInoperative << QList<int>{} << false << false;
    // Outlet 1 has mode 0 and charges freely, so the answer rests on outlet 2 alone.
    QTest::newRow("second outlet authorizes and is operative")
        << 2 << 1 << true << 0 << 1 << allOperative << QList<int>{} << true << true;
    QTest::newRow("second outlet inoperative")
        << 2 << 1 << true << 0 << 1 << secondInoperative << QList<int>{} << false << false;
    // Differs from the row above just by the pending change of outlet 2, which turns the second
    // answer to true and leaves the first one false.
    QTest::newRow("second outlet's switch still pending")
        << 2 << 1 << true << 0 << 1 << secondInoperative << QList<int>{2} << false << true;
    QTest::newRow("free charging on both")
        << 2 << 1 << true << 0 << 0 << allOperative << QList<int>{} << false << false;
    QTest::newRow("reader switched off")
        << 2 << 1 << false << 1 << 1 << allOperative << QList<int>{} << false << false;
    QTest::newRow("no reader") << 2 << 0 << true << 1 << 1 << allOperative << QList<int>{} << false
                               << false;
    QTest::newRow("one outlet") << 1 << 1 << true << 1 << 0 << allOperative << QList<int>{} << true
                                << true;
    // The file still holds mode 1 for outlet 2, but with a size of one that outlet does not exist.
    QTest::newRow("one outlet, the second's mode does not count")
        << 1 << 1 << true << 0 << 1 << allOperative << QList<int>{} << false << false;
    // 11.Operative contains the text 1.Operative but is the entry of another outlet, and
    // 1.operative differs in case. Outlet 1 therefore does not count as operative.
    QTest::newRow("whole entries only")
        << 1 << 1 << true << 1 << 0 << QByteArray("0.Operative, 11.Operative, 1.operative")
        << QList<int>{} << false << false;
}

void TestConfigSetup::rfidReaderNeeded()
{
    QFETCH(int, outlets);
    QFETCH(int, readers);
    QFETCH(bool, enabled);
    QFETCH(int, authMode1);
    QFETCH(int, authMode2);
    QFETCH(QByteArray, availability);
    QFETCH(QList<int>, pending);
    QFETCH(bool, needed);
    QFETCH(bool, neededWithPending);
    // Chained arg() calls fill the lowest marker left each time, so their order has to follow %1
    // to %4. The key 1\authmode under [outlet] is outlet/1/authmode.
    _load(QStringLiteral("[General]\nRfidEnabled=%1\navailability=%2\n[outlet]\n1\\authmode=%3\n"
                         "2\\authmode=%4\n")
              .arg(enabled)
              .arg(QString::fromLatin1(availability))
              .arg(authMode1)
              .arg(authMode2)
              .toLatin1(),
          QStringLiteral("[outlet]\nsize=%1\n[hwfeatures]\nrfid_devices=%2\n")
              .arg(outlets)
              .arg(readers)
              .toLatin1());
    m_setup->manager->setup();
    // Set after setup() and still effective, since the pending ports matter when the question is
    // asked.
    m_setup->services.station.pendingPorts = pending;

    QCOMPARE(m_setup->manager->isRfidReaderNeeded(false), needed);
    QCOMPARE(m_setup->manager->isRfidReaderNeeded(true), neededWithPending);
    // Outlets are numbered from 1, so 0 and the number after the last one are refused. In the row
    // with three outlets, read as two, this tries 4.
    QVERIFY(!m_setup->manager->outletUsesRfidReader(0, true));
    QVERIFY(!m_setup->manager->outletUsesRfidReader(outlets + 1, true));
}

// A reader is shared when there is at least one and there are fewer readers than outlets: 1 for 2
// is shared, 2 for 2 is not, and 0 for 2 is not either.
void TestConfigSetup::rfidReaderShared_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("outlets");
    QTest::addColumn<bool>("shared");
    QTest::newRow("one reader, two outlets") << 1 << 2 << true;
    QTest::newRow("a reader each") << 2 << 2 << false;
    QTest::newRow("one reader, one outlet") << 1 << 1 << false;
    QTest::newRow("no reader") << 0 << 2 << false;
}

void TestConfigSetup::rfidReaderShared()
{
    QFETCH(int, readers);
    QFETCH(int, outlets);
    QFETCH(bool, shared);
    // The main file stays empty, so the answer depends on the platform file alone.
    _load(QByteArray(), QStringLiteral("[outlet]\nsize=%1\n[hwfeatures]\nrfid_devices=%2\n")
                            .arg(outlets)
                            .arg(readers)
                            .toLatin1());
    m_setup->manager->setup();
    QCOMPARE(m_setup->manager->isRfidReaderShared(), shared);
}

// Defines a main function of its own, so these tests run as a separate process, and VT_ROOT and
// the replaced sync step stay confined to it.
QTEST_GUILESS_MAIN(TestConfigSetup)
#include "tst_configsetup.moc"
