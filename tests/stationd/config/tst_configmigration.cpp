/*
 * Starts a configuration manager on settings files written by the test and checks the migrated
 * file, the change signal on the bus and the log. rules() takes its cases row by row from
 * rules_data(), while secondStartChangesNothing() runs two managers one after the other on the
 * same file. Signals arrive through a second bus connection in m_recorder, and
 * collectAnnouncements() drains it after each start. initTestCase() has to bring up the bus before
 * any of this works.
 */
#include "configfixture.h"
#include "configurationmanager.h"
#include "messagelog.h"
#include "propertyhelper.h"
#include "signalrecorder.h"
#include "testbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QTest>

#include <memory>

namespace {

const QString Path = QStringLiteral("/ConfigurationManager");
const QString Interface = QStringLiteral("com.halvern.stationcore.ConfigurationManager");
const QString Marker = QStringLiteral("org.vantrel.test.marker");

// Modem keys that every file without them receives from the old modem keys.
const QStringList ModemKeys{"interface/modem/apn", "interface/modem/apn/rat",
                            "interface/modem/apn/username"};
// Expected on top of ModemKeys where the file has a ppp0 or wwan0 key or a [development] section
// and does not hold these keys yet. A file with only sshPort or wan does not get them announced.
const QStringList SshKeys{"interface/config/firewall/ssh", "interface/eth/firewall/ssh",
                          "interface/wlan0/firewall/ssh", "interface/modem/firewall/ssh"};

QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

} // namespace

// Older main files brought up to date at load, and what is announced on the bus about it.
class TestConfigMigration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rules_data();
    void rules();
    void secondStartChangesNothing();

private:
    // Everything announced on the configuration object since the last call.
    bool collectAnnouncements(QList<QVariantMap>* announced);

    TestBus m_bus;
    SignalRecorder m_recorder;
};

void TestConfigMigration::initTestCase()
{
    QVERIFY(m_bus.start());
    ConfigurationManager::setFileSystemSync([] {});
    // Qt keeps a named connection open after this variable is gone, so the listener serves all
    // tests. Signals have to pass through the bus to reach it, as they would for another process.
    QDBusConnection peer = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    QVERIFY(peer.connect(QString(), Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), &m_recorder,
                         SLOT(record(QDBusMessage))));
}

// Returns false if the marker has not come within the default wait of five seconds. Without a
// marker an empty list could just mean that signals were still on their way; with it, emptiness
// proves that nothing was announced before it.
bool TestConfigMigration::collectAnnouncements(QList<QVariantMap>* announced)
{
    // Sent after the manager's announcements on the same connection, so it arrives last.
    QDBusConnection connection = QDBusConnection::systemBus();
    PropertyHelper marker(Path, Interface, &connection);
    marker.emitPropertiesChanged({{Marker, true}});
    // Waiting runs the event loop, which delivers the signals to m_recorder. Argument 1 of
    // PropertiesChanged is the map of changed values.
    const bool arrived = QTest::qWaitFor([this] {
        return !m_recorder.messages.isEmpty() &&
               qdbus_cast<QVariantMap>(m_recorder.messages.last().arguments().value(1))
                   .contains(Marker);
    });
    announced->clear();
    for (const QDBusMessage& message : std::as_const(m_recorder.messages)) {
        const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
        if (!changed.contains(Marker))
            announced->append(changed);
    }
    m_recorder.messages.clear();
    return arrived;
}

// rules() puts [General] in front of each text, so keys ahead of the first section belong there. A
// backslash in an ini key separates groups: ppp0\apn under [interface] is interface/ppp0/apn. A
// row names in expected just the keys it is about, but in announced the complete set.
void TestConfigMigration::rules_data()
{
    QTest::addColumn<QByteArray>("ini");
    // key=text as a new process reads the file afterwards; lists joined by ",".
    QTest::addColumn<QStringList>("expected");
    // Changed extensions, measurands and Automation keys show up in the file but not in this list.
    QTest::addColumn<QStringList>("announced");

    const QStringList closedSsh{"interface/config/firewall/ssh=0", "interface/eth/firewall/ssh=0",
                                "interface/wlan0/firewall/ssh=0", "interface/modem/firewall/ssh=0"};
    const QStringList openSsh{
        "interface/config/firewall/ssh=true", "interface/eth/firewall/ssh=true",
        "interface/wlan0/firewall/ssh=true", "interface/modem/firewall/ssh=true"};

    // The central-system extensions.
    QTest::newRow("maker's endpoint")
        << QByteArray("endpoint=wss://ocpp.orvex.example/ocpp\n")
        << QStringList{"CustomizationCtrlEnabled=se.halvern.extendedauth"} << ModemKeys;
    // Case counts in the host name: the same address in capitals gets the empty extension list,
    // just like a foreign central system.
    QTest::newRow("maker's endpoint in other case")
        << QByteArray("endpoint=wss://OCPP.ORVEX.EXAMPLE/ocpp\n")
        << QStringList{"CustomizationCtrlEnabled="} << ModemKeys;
    QTest::newRow("other central system")
        << QByteArray("endpoint=wss://cs.elsewhere.example/ocpp\n")
        << QStringList{"CustomizationCtrlEnabled="} << ModemKeys;
    QTest::newRow("extensions present, empty")
        << QByteArray("endpoint=wss://ocpp.orvex.example/ocpp\nCustomizationCtrlEnabled=\n")
        << QStringList{"CustomizationCtrlEnabled="} << ModemKeys;

    // Measurands.
    QTest::newRow("per-phase currents")
        << QByteArray("[ocpp]\nMeterValuesSampledData=Current.Import.L1, Current.Import.L2, "
                      "Current.Import.L3, Voltage\n")
        << QStringList{"ocpp/MeterValuesSampledData=Voltage,Current.Import",
                       "ocpp/MeterValuesAlignedData=Energy.Active.Import.Register"}
        << ModemKeys;
    QTest::newRow("offered power among others")
        << QByteArray("[ocpp]\nMeterValuesAlignedData=Energy.Active.Import.Register, "
                      "Power.Offered, Voltage\n")
        << QStringList{"ocpp/MeterValuesAlignedData=Energy.Active.Import.Register,Voltage"}
        << ModemKeys;
    // An empty list is no valid value: the default takes the place of the one it replaces.
    QTest::newRow("offered power only")
        << QByteArray("[ocpp]\nMeterValuesAlignedData=Power.Offered\n")
        << QStringList{"ocpp/MeterValuesAlignedData=Energy.Active.Import.Register"} << ModemKeys;

    // Home automation.
    QTest::newRow("development home automation")
        << QByteArray("[development]\nhaenabled=true\nhamqttserver=broker.local\n"
                      "hamqttbasetopic=station\n")
        << QStringList{"Automation/MqttEnabled=true", "Automation/MqttServer=broker.local",
                       "Automation/MqttBaseTopic=station", "development/haenabled=true"}
        << QStringList(ModemKeys + SshKeys);
    // One new key that is present holds back the whole group, even with the value false:
    // MqttServer stays empty although the [development] section names a server.
    QTest::newRow("home automation already set")
        << QByteArray("[Automation]\nMqttEnabled=false\n[development]\nhaenabled=true\n"
                      "hamqttserver=broker.local\n")
        << QStringList{"Automation/MqttEnabled=false", "Automation/MqttServer="}
        << QStringList(ModemKeys + SshKeys);

    // SSH: only an old file carries the station-wide switch over to the interfaces.
    QTest::newRow("new file, sshPort 22") << QByteArray("sshPort=22\n") << closedSsh << ModemKeys;
    QTest::newRow("new file, nothing") << QByteArray() << closedSsh << ModemKeys;
    // A single ppp0 key makes the file an old one, and a missing sshPort then counts as open, so
    // all four switches become true.
    QTest::newRow("old file without sshPort")
        << QByteArray("[interface]\nppp0\\apn=internet.example\n")
        << QStringList(openSsh + QStringList{"interface/modem/apn=internet.example"})
        << QStringList(ModemKeys + SshKeys);
    QTest::newRow("old file, sshPort 0")
        << QByteArray("sshPort=0\n[interface]\nppp0\\method=dhcp\n")
        << QStringList{"interface/config/firewall/ssh=false", "interface/eth/firewall/ssh=false",
                       "interface/wlan0/firewall/ssh=false", "interface/modem/firewall/ssh=false"}
        << QStringList(ModemKeys + SshKeys);
    // For the modem, an open switch on one of its old names is enough, although ppp0 says false
    // and sshPort is 0. The other interfaces follow sshPort and stay closed.
    QTest::newRow("old file, wwan0 SSH open")
        << QByteArray("sshPort=0\n[interface]\nwwan0\\firewall\\ssh=true\n"
                      "ppp0\\firewall\\ssh=false\n")
        << QStringList{"interface/modem/firewall/ssh=true", "interface/eth/firewall/ssh=false"}
        << QStringList(ModemKeys + SshKeys);
    QTest::newRow("old file, ppp0 SSH open")
        << QByteArray("sshPort=0\n[interface]\nppp0\\firewall\\ssh=1\n")
        << QStringList{"interface/modem/firewall/ssh=true"} << QStringList(ModemKeys + SshKeys);
    // sshPort=22 would open all four switches, but keys that are present are left alone and
    // therefore not announced.
    QTest::newRow("old file, interface keys present")
        << QByteArray("sshPort=22\n[interface]\nppp0\\method=dhcp\nconfig\\firewall\\ssh=false\n"
                      "eth\\firewall\\ssh=false\nwlan0\\firewall\\ssh=false\n"
                      "modem\\firewall\\ssh=false\n")
        << QStringList{"interface/config/firewall/ssh=false", "interface/modem/firewall/ssh=false"}
        << ModemKeys;

    // The modem's name and keys.
    QTest::newRow("wan ppp0") << QByteArray("wan=ppp0\n") << QStringList{"wan=modem"}
                              << QStringList(ModemKeys + QStringList{"wan"});
    QTest::newRow("wan wwan0") << QByteArray("wan=wwan0\n") << QStringList{"wan=modem"}
                               << QStringList(ModemKeys + QStringList{"wan"});
    QTest::newRow("wan eth0") << QByteArray("wan=eth0\n") << QStringList{"wan=eth0"} << ModemKeys;
    // The old names are matched by case, so PPP0 is not turned into modem; as an invalid value it
    // reads as eth0.
    QTest::newRow("wan PPP0 is no valid name")
        << QByteArray("wan=PPP0\n") << QStringList{"wan=eth0"} << ModemKeys;
    // An empty wwan0 value counts as missing and ppp0 fills in. When both have a value, as in the
    // next row, wwan0 wins.
    QTest::newRow("empty wwan0 APN")
        << QByteArray("[interface]\nwwan0\\apn=\nppp0\\apn=ppp.example\n")
        << QStringList{"interface/modem/apn=ppp.example"} << QStringList(ModemKeys + SshKeys);
    QTest::newRow("wwan0 APN")
        << QByteArray("[interface]\nwwan0\\apn=wwan.example\nppp0\\apn=ppp.example\n")
        << QStringList{"interface/modem/apn=wwan.example"} << QStringList(ModemKeys + SshKeys);
    // Secrets are migrated but kept off the bus.
    QTest::newRow("modem PIN, user and password")
        << QByteArray("[interface]\nppp0\\pin=1234\nppp0\\username=user\n"
                      "ppp0\\password=hunter2\nppp0\\rat=4G\n")
        << QStringList{"interface/modem/pin=1234", "interface/modem/apn/username=user",
                       "interface/modem/apn/password=hunter2", "interface/modem/apn/rat=4G",
                       "interface/ppp0/pin=1234"}
        << QStringList(ModemKeys + SshKeys);
    // The new key takes the old key's default "3G", not its own "auto".
    QTest::newRow("no RAT anywhere")
        << QByteArray() << QStringList{"interface/modem/apn/rat=3G"} << ModemKeys;
    // The presence of a key decides, not its content: the empty modem keys count as set, and the
    // 4G of ppp0 does not replace auto. With nothing left to migrate, no signal is expected.
    QTest::newRow("modem keys present")
        << QByteArray("[interface]\nmodem\\apn=a\nmodem\\pin=\nmodem\\apn\\username=\n"
                      "modem\\apn\\password=\nmodem\\apn\\rat=auto\nppp0\\rat=4G\n"
                      "modem\\firewall\\ssh=true\nconfig\\firewall\\ssh=true\n"
                      "eth\\firewall\\ssh=true\nwlan0\\firewall\\ssh=true\n")
        << QStringList{"interface/modem/apn=a", "interface/modem/apn/rat=auto"} << QStringList();
}

void TestConfigMigration::rules()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, announced);
    ConfigFixture station("[General]\n" + ini);
    QList<QVariantMap> sent;
    // Drains what earlier rows left behind, so that the count further down starts from nothing.
    QVERIFY(collectAnnouncements(&sent));

    MessageLog log;
    auto manager = std::make_unique<ConfigurationManager>();
    manager->setup();
    // Lets work queued by the manager run before the next marker is sent. A signal sent after that
    // marker would be missed here and turn up in a later row.
    QCoreApplication::processEvents();

    for (const QString& entry : std::as_const(expected)) {
        // Splits at the first equals sign, so a value may contain more of them; nothing after the
        // sign means that an empty text is expected.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const QString key = entry.left(equals);
        QCOMPARE(ConfigFixture::stored(station.mainPath, key), entry.mid(equals + 1));
    }

    QVERIFY(collectAnnouncements(&sent));
    if (announced.isEmpty()) {
        QVERIFY(sent.isEmpty());
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("No settings changed!")));
    } else {
        QCOMPARE(sent.size(), 1);
        // An extra key fails as much as a missing one. In the row with PIN and password this is
        // what proves that neither is announced.
        QCOMPARE(sorted(sent.first().keys()), sorted(announced));
        // What is announced is what the file holds now.
        for (auto it = sent.first().cbegin(); it != sent.first().cend(); ++it)
            QCOMPARE(manager->value(Setting::fromKey(it.key())).toString(), it.value().toString());
    }
    // Old keys stay in the file; no secret appears in the log.
    for (const QByteArray& line : ini.split('\n')) {
        // Looks up the part before the equals sign in the raw file. The line wan=ppp0 gets here
        // through its value, and then just the key wan is looked for.
        if (line.contains("ppp0") || line.contains("wwan0"))
            QVERIFY(ConfigFixture::read(station.mainPath).contains(line.split('=').first()));
    }
    for (const char* secret : {"1234", "hunter2"})
        for (const MessageLog::Entry& entry : log.entries())
            if (entry.text.contains(QStringLiteral("PropertiesChanged")))
                QVERIFY2(!entry.text.contains(QLatin1String(secret)), qPrintable(entry.text));
}

// The old keys stay in the file after the first start, so the second start must recognise by the
// new ones that the work is done.
void TestConfigMigration::secondStartChangesNothing()
{
    ConfigFixture station("[General]\nwan=ppp0\nsshPort=22\n[interface]\nppp0\\apn=old.apn\n"
                          "[ocpp]\nMeterValuesSampledData=Current.Import.L1\n");
    QList<QVariantMap> sent;
    {
        // The first manager is gone before the second is built, so the second has to take its
        // values from the file, as a new process would.
        auto first = std::make_unique<ConfigurationManager>();
        first->setup();
        QCoreApplication::processEvents();
    }
    QVERIFY(collectAnnouncements(&sent));
    QCOMPARE(sent.size(), 1);
    // Keeps keys and values rather than raw bytes, so the later comparison does not depend on the
    // layout of the file.
    const QSettings::SettingsMap afterFirst = ConfigFixture::parse(station.mainPath);

    // Created after the first start, whose migration messages would otherwise spoil the check
    // below.
    MessageLog log;
    auto second = std::make_unique<ConfigurationManager>();
    second->setup();
    QCoreApplication::processEvents();
    QVERIFY(collectAnnouncements(&sent));
    QVERIFY(sent.isEmpty());
    QVERIFY(
        log.contains(QtDebugMsg, QStringLiteral("_manageDeprecatedSettings No settings changed!")));
    QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("migrating")), false);
    QCOMPARE(ConfigFixture::parse(station.mainPath), afterFirst);
    QCOMPARE(second->valueString(Setting::Wan), QStringLiteral("modem"));
    QCOMPARE(second->value(Setting::MeterValuesSampledData).toStringList(),
             QStringList{"Current.Import"});
}

QTEST_GUILESS_MAIN(TestConfigMigration)
#include "tst_configmigration.moc"
