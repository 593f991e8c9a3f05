// The central system's GetConfiguration and ChangeConfiguration as the configuration manager
// answers them, with the outlet daemon's meters from its stand-in and a recording backend.

#include "busnames.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "dbusmanager.h"
#include "messagelog.h"
#include "peercalls.h"
#include "setupdoubles.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QTest>

#include <memory>

namespace {
using Status = ConfigurationManager::ConfigurationStatus;

const QString MeterPresets = QStringLiteral("org.vantrel.sim.Meter");
const QByteArray NoDisplay = QByteArrayLiteral("[outlet]\nsize=2\n");
const QByteArray WithDisplay =
    QByteArrayLiteral("[outlet]\nsize=2\n[hwfeatures]\nHasDisplay=true\n");
const QString AuthorizationKey = QStringLiteral("00112233445566778899aabbccddeeff");

// "key=value ro|rw", as the central system would read the entry.
QStringList texts(const QList<KeyValue>& entries)
{
    QStringList result;
    for (const KeyValue& entry : entries)
        result << entry.key() + QLatin1Char('=') + entry.value() +
                      (entry.readonly() ? QStringLiteral(" ro") : QStringLiteral(" rw"));
    return result;
}

QStringList keysOf(const QList<KeyValue>& entries)
{
    QStringList result;
    for (const KeyValue& entry : entries)
        result << entry.key();
    return result;
}
} // namespace

class TestOcppConfiguration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void changeTakesEffect_data();
    void changeTakesEffect();
    void changeRefused_data();
    void changeRefused();
    void getByName_data();
    void getByName();
    void getEverything_data();
    void getEverything();
    void withoutOutletDaemon();

private:
    void _load(const QByteArray& mainIni = QByteArray(), const QByteArray& platformIni = NoDisplay);
    bool _preset(const QString& name, const QVariant& value);
    RecordingBackend* _backend();

    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<StandIn> m_sysManager;
    EventLog m_events;
    std::unique_ptr<ConfigFixture> m_files;
    std::unique_ptr<RecordedSetup> m_setup;
};

void TestOcppConfiguration::initTestCase()
{
    QVERIFY(m_bus.start());
    ConfigurationManager::setFileSystemSync([] {});
    PeerCalls::setTimeoutMs(1000);
    QVERIFY(DBusManager::instance().registerServices());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
}

void TestOcppConfiguration::cleanup()
{
    m_setup.reset();
    m_files.reset();
    m_events.clear();
}

void TestOcppConfiguration::_load(const QByteArray& mainIni, const QByteArray& platformIni)
{
    m_files = std::make_unique<ConfigFixture>(mainIni, platformIni);
    ConfigFixture::write(m_files->writeOnlyPath,
                         "[ocpp]\nAuthorizationKey=" + AuthorizationKey.toLatin1() + "\n", 0600);
    m_setup = std::make_unique<RecordedSetup>(&m_events);
    m_setup->manager->setup();
    QCoreApplication::processEvents();
    _backend()->clear();
    m_events.clear();
    QVERIFY(_preset(QStringLiteral("Meters"), QStringList{QStringLiteral("modbus/2/1")}));
    QVERIFY(_preset(QStringLiteral("TotalEnergy"), 12.3456));
    QVERIFY(_preset(QStringLiteral("ErrorRate"), 0.00123));
}

bool TestOcppConfiguration::_preset(const QString& name, const QVariant& value)
{
    return succeeded(m_outletd->control().SetProperty(SlaveControllerPaths::MeasurementManager,
                                                      MeterPresets, name, QDBusVariant(value)));
}

RecordingBackend* TestOcppConfiguration::_backend()
{
    return qobject_cast<RecordingBackend*>(m_setup->services.station.backend());
}

void TestOcppConfiguration::changeTakesEffect_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    // What the value reads as afterwards, lists joined by ",".
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("stationCalls");
    QTest::addColumn<QStringList>("backendCalls");

    const QStringList none;
    QTest::newRow("heartbeat, in any case")
        << "heartbeatinterval"
        << "60" << int(Status::Accepted) << "60"
        << QStringList{"setHeartbeatInterval 60", "setHeartbeatInterval 60"} << none;
    QTest::newRow("clock-aligned interval")
        << "ClockAlignedDataInterval"
        << "900" << int(Status::Accepted) << "900" << QStringList{"setClockAlignedDataInterval 900"}
        << none;
    QTest::newRow("connection time-out") << "ConnectionTimeOut"
                                         << "120" << int(Status::Accepted) << "120"
                                         << QStringList{"setConnectionTimeOut 120"} << none;
    QTest::newRow("light intensity")
        << "LightIntensity"
        << "40" << int(Status::Accepted) << "40" << QStringList{"setLightIntensity 40"} << none;
    QTest::newRow("sample interval") << "MeterValueSampleInterval"
                                     << "30" << int(Status::Accepted) << "30"
                                     << QStringList{"setMeterValueSampleInterval 30"} << none;
    QTest::newRow("minimum status duration")
        << "MinimumStatusDuration"
        << "5" << int(Status::Accepted) << "5" << none << QStringList{"reSetMinimumStatusDuration"};
    QTest::newRow("unlock on EV disconnect")
        << "UnlockConnectorOnEVSideDisconnect"
        << "false" << int(Status::Accepted) << "false"
        << QStringList{"setUnlockConnectorOnEVSideDisconnect 0"} << none;
    QTest::newRow("web payment parameter")
        << "WebPaymentsLength"
        << "10" << int(Status::Accepted) << "10" << QStringList{"reloadQrCodeParameters"} << none;
    QTest::newRow("read where used") << "StopTransactionOnInvalidId"
                                     << "true" << int(Status::Accepted) << "true" << none << none;
    QTest::newRow("secret, never read back")
        << "AuthorizationKey"
        << "ffeeddccbbaa99887766554433221100" << int(Status::Accepted)
        << "ffeeddccbbaa99887766554433221100" << none << none;
    QTest::newRow("measurands split into a list")
        << "MeterValuesSampledData"
        << "Energy.Active.Import.Register, Power.Active.Import" << int(Status::Accepted)
        << "Energy.Active.Import.Register,Power.Active.Import" << none << none;
    QTest::newRow("core dumps") << "development/coredump"
                                << "true" << int(Status::Accepted) << "true" << none << none;
    QTest::newRow("cache lifetime needs a reboot")
        << "AuthCacheLifeTime"
        << "3600" << int(Status::RebootRequired) << "3600" << none << none;
    QTest::newRow("protocol needs a reboot")
        << "protocol"
        << "ocpp16" << int(Status::RebootRequired) << "ocpp16" << none << none;
    QTest::newRow("time source needs a reboot")
        << "TimeSource"
        << "ntp, heartbeat" << int(Status::RebootRequired) << "ntp,heartbeat" << none << none;
    QTest::newRow("ping interval needs a reboot")
        << "WebSocketPingInterval"
        << "60" << int(Status::RebootRequired) << "60" << none << none;
}

void TestOcppConfiguration::changeTakesEffect()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, status);
    QFETCH(QString, stored);
    QFETCH(QStringList, stationCalls);
    QFETCH(QStringList, backendCalls);
    _load(QByteArray(), WithDisplay);

    QCOMPARE(m_setup->manager->changeConfiguration(key, value), status);
    const SettingValue now = m_setup->manager->value(Setting(Setting::fromOcppKey(key)));
    const QString text = now.variant().typeId() == QMetaType::QStringList
                             ? now.toStringList().join(QLatin1Char(','))
                             : now.toString();
    QCOMPARE(text.toLower(), stored.toLower());
    QCOMPARE(m_events, stationCalls);
    QCOMPARE(_backend()->calls, backendCalls);
}

void TestOcppConfiguration::changeRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::newRow("read-only") << "NumberOfConnectors"
                               << "1" << int(Status::Rejected);
    QTest::newRow("computed and read-only") << "GetConfigurationMaxKeys"
                                            << "5" << int(Status::Rejected);
    QTest::newRow("does not validate") << "ConnectionTimeOut"
                                       << "abc" << int(Status::Rejected);
    QTest::newRow("out of range") << "LightIntensity"
                                  << "101" << int(Status::Rejected);
    QTest::newRow("negative heartbeat") << "HeartbeatInterval"
                                        << "-5" << int(Status::Rejected);
    QTest::newRow("secret that does not validate") << "AuthorizationKey"
                                                   << "short" << int(Status::Rejected);
    QTest::newRow("MQTT port 70000") << "Automation/MqttPort"
                                     << "70000" << int(Status::Rejected);
    QTest::newRow("host name of 200")
        << "HostName" << QString(200, QLatin1Char('h')) << int(Status::Rejected);
    QTest::newRow("Wi-Fi channel 999") << "interface/wlan0/channel"
                                       << "999" << int(Status::Rejected);
    QTest::newRow("user max 1000") << "outlet/1/UserMaxAssignment"
                                   << "1000" << int(Status::Rejected);
    QTest::newRow("outlet fuse of the platform") << "platform/outlet/1/fuse"
                                                 << "300" << int(Status::Rejected);
    QTest::newRow("no display on this station") << "WebPaymentsEnabled"
                                                << "true" << int(Status::Rejected);
    QTest::newRow("no such key") << "NoSuchKey"
                                 << "1" << int(Status::NotSupported);
    QTest::newRow("a meter") << "modbus/2/1"
                             << "5" << int(Status::NotSupported);
}

void TestOcppConfiguration::changeRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, status);
    _load();
    const Setting setting(Setting::fromOcppKey(key));
    const QVariant before = m_setup->manager->value(setting).variant();
    const QByteArray mainBefore = ConfigFixture::read(m_files->mainPath);
    const QByteArray writeOnlyBefore = ConfigFixture::read(m_files->writeOnlyPath);

    QCOMPARE(m_setup->manager->changeConfiguration(key, value), status);
    QCoreApplication::processEvents();
    QCOMPARE(m_setup->manager->value(setting).variant(), before);
    QCOMPARE(ConfigFixture::read(m_files->mainPath), mainBefore);
    QCOMPARE(ConfigFixture::read(m_files->writeOnlyPath), writeOnlyBefore);
    QVERIFY(m_events.isEmpty());
    QVERIFY(_backend()->calls.isEmpty());
}

void TestOcppConfiguration::getByName_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("unknown");
    // A line the request leaves in the log; empty for none to look for.
    QTest::addColumn<QString>("logged");

    QTest::newRow("name as requested")
        << QStringList{"heartbeatinterval"} << QStringList{"heartbeatinterval=240 rw"}
        << QStringList{} << "";
    QTest::newRow("boolean") << QStringList{"LocalAuthListEnabled"}
                             << QStringList{"LocalAuthListEnabled=true rw"} << QStringList{} << "";
    QTest::newRow("list joined without blanks")
        << QStringList{"MeterValuesSampledData"}
        << QStringList{"MeterValuesSampledData=Energy.Active.Import.Register,Power.Active.Import "
                       "rw"}
        << QStringList{} << "";
    QTest::newRow("read-only, platform name")
        << QStringList{"NumberOfConnectors", "platform/hwfeatures/rfid_devices"}
        << QStringList{"NumberOfConnectors=2 ro", "platform/hwfeatures/rfid_devices=0 ro"}
        << QStringList{} << "";
    QTest::newRow("deprecated is answered")
        << QStringList{"interface/ppp0/apn"} << QStringList{"interface/ppp0/apn= rw"}
        << QStringList{} << "";
    QTest::newRow("secret")
        << QStringList{"AuthorizationKey"} << QStringList{} << QStringList{}
        << "ocppGetConfiguration Skipping writeonly parameter: \"AuthorizationKey\"";
    QTest::newRow("unknown") << QStringList{"NoSuchKey"} << QStringList{}
                             << QStringList{"NoSuchKey"}
                             << "ocppGetConfiguration Unknown key: \"NoSuchKey\"";
    QTest::newRow("filtered, not unknown")
        << QStringList{"WebPaymentsEnabled"} << QStringList{} << QStringList{}
        << "ocppGetConfiguration trying to read a filtered parameter: \"WebPaymentsEnabled\"";
    QTest::newRow("meter energy in Wh")
        << QStringList{"modbus/2/1"} << QStringList{"modbus/2/1=12345 ro"} << QStringList{} << "";
    QTest::newRow("meter in capitals")
        << QStringList{"MODBUS/2/1"} << QStringList{"MODBUS/2/1=12345 ro"} << QStringList{} << "";
    QTest::newRow("error rate only in the full listing")
        << QStringList{"modbus/2/1/error_rate"} << QStringList{}
        << QStringList{"modbus/2/1/error_rate"} << "Unknown key:";
    QTest::newRow("meter the daemon lacks")
        << QStringList{"modbus/9/9"} << QStringList{} << QStringList{"modbus/9/9"} << "";
    QTest::newRow("request order kept")
        << QStringList{"NumberOfConnectors", "NoSuchKey", "modbus/2/1", "HeartbeatInterval"}
        << QStringList{"NumberOfConnectors=2 ro", "modbus/2/1=12345 ro", "HeartbeatInterval=240 rw"}
        << QStringList{"NoSuchKey"} << "";
}

void TestOcppConfiguration::getByName()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, unknown);
    QFETCH(QString, logged);
    _load("[ocpp]\nMeterValuesSampledData=Energy.Active.Import.Register, Power.Active.Import\n");
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    MessageLog log;

    QCOMPARE(texts(m_setup->manager->ocppGetConfiguration(keys)), entries);
    QCOMPARE(m_setup->manager->unknownKeys(keys), unknown);
    if (!logged.isEmpty()) {
        bool found = false;
        for (const MessageLog::Entry& entry : log.entries())
            found = found || entry.text.contains(logged);
        QVERIFY2(found, qPrintable(logged));
    }
    // Only meter names are asked of the outlet daemon.
    QDBusPendingReply<QStringList> calls = m_outletd->control().Calls();
    calls.waitForFinished();
    for (const QString& call : calls.value()) {
        QVERIFY2(call.contains(QStringLiteral("(\"modbus/")), qPrintable(call));
    }
}

void TestOcppConfiguration::getEverything_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QStringList>("filtered");

    QStringList hardware{"max_display_brightness",  "MeterPublicKey1",
                         "MeterPublicKey2",         "PublicKeyWithSignedMeterValue",
                         "SampledDataSignReadings", "Iso15118AutoChargeEnabled",
                         "outlet/1/plc_modem",      "outlet/1/charge_mode_priority",
                         "outlet/2/plc_modem",      "outlet/2/charge_mode_priority"};
    for (const Setting& setting : Setting::all()) {
        if (setting.keyName().startsWith(QStringLiteral("adhoc/")))
            hardware << setting.ocppKey();
    }
    QTest::newRow("without display, signed metering or PLC") << NoDisplay << hardware;
    QTest::newRow("with all of them")
        << QByteArray("[outlet]\nsize=2\n1\\plc_capable=true\n2\\plc_capable=true\n"
                      "[hwfeatures]\nHasDisplay=true\n[signedMeterData]\nSignedMeterCapable=true\n")
        << QStringList{};
}

void TestOcppConfiguration::getEverything()
{
    QFETCH(QByteArray, platform);
    QFETCH(QStringList, filtered);
    _load(QByteArray(), platform);
    QVERIFY(_preset(QStringLiteral("Meters"),
                    QStringList{QStringLiteral("modbus/2/1"), QStringLiteral("modbus/1/222")}));

    QStringList expected;
    for (const Setting& setting : Setting::all()) {
        if (!setting.isDeprecated() && !setting.isSensitive() &&
            !filtered.contains(setting.ocppKey()))
            expected << setting.ocppKey();
    }
    expected << "modbus/2/1"
             << "modbus/2/1/error_rate"
             << "modbus/1/222"
             << "modbus/1/222/error_rate";
    const QList<KeyValue> entries = m_setup->manager->ocppGetConfiguration({});
    QCOMPARE(keysOf(entries), expected);
    QCOMPARE(texts(entries.mid(entries.size() - 4)),
             QStringList({"modbus/2/1=12345 ro", "modbus/2/1/error_rate=0.00123 ro",
                          "modbus/1/222=12345 ro", "modbus/1/222/error_rate=0.00123 ro"}));
    QVERIFY(texts(entries).contains("NumberOfConnectors=2 ro"));
    QVERIFY(texts(entries).contains("GetConfigurationMaxKeys=268 ro"));
    for (const KeyValue& entry : entries)
        QVERIFY2(!entry.value().contains(AuthorizationKey), qPrintable(entry.key()));
}

void TestOcppConfiguration::withoutOutletDaemon()
{
    _load();
    m_outletd.reset();
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SlaveController));
    MessageLog log;
    const QStringList keys{"HeartbeatInterval", "modbus/2/1"};

    // A meter question that fails leaves the name to the settings, which do not know it.
    QCOMPARE(texts(m_setup->manager->ocppGetConfiguration(keys)),
             QStringList{"HeartbeatInterval=240 rw"});
    QCOMPARE(m_setup->manager->unknownKeys(keys), QStringList{"modbus/2/1"});
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Invalid qdbus reply: ")));

    const QList<KeyValue> everything = m_setup->manager->ocppGetConfiguration({});
    QVERIFY(!everything.isEmpty());
    QVERIFY(!keysOf(everything).contains(QStringLiteral("modbus/2/1")));
}

QTEST_GUILESS_MAIN(TestOcppConfiguration)
#include "tst_ocppconfiguration.moc"
