// The configuration interface on the bus as the web backend and the command-line tool reach
// it, with the computed settings answered from the outlet daemon's stand-in.

#include "busctl.h"
#include "busnames.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "dbusmanager.h"
#include "dbusservicebackend.h"
#include "interfacexml.h"
#include "knutil.h"
#include "peercalls.h"
#include "standin.h"
#include "stationlink.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using EvseManagerTypes::ChargeState;

namespace {
const QString MeterPresets = QStringLiteral("org.vantrel.sim.Meter");

struct BusctlResult {
    int exitCode = -1;
    QVariant value;
    QByteArray err;
};

// Member name to "in-signature -> out-signature", and the interface's signals and properties.
struct Introspection {
    QMap<QString, QString> methods;
    QStringList signalNames;
    QStringList properties;
};

Introspection introspect(const QString& xml, const QString& interface)
{
    Introspection result;
    for (const InterfaceXml::Member& member : InterfaceXml::parse(xml, interface)) {
        if (member.kind == u"method")
            result.methods.insert(member.name, member.in() + QStringLiteral(" -> ") + member.out());
        else if (member.kind == u"signal")
            result.signalNames.append(member.name);
        else if (member.kind == u"property")
            result.properties.append(member.name);
    }
    return result;
}

// busctl's typed JSON value as a plain variant; a{sv} becomes a map of the contained values.
QVariant fromJson(const QJsonValue& typed)
{
    const QJsonObject object = typed.toObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    const QJsonValue data = object.value(QStringLiteral("data"));
    if (type == u"a{sv}") {
        QVariantMap map;
        const QJsonObject entries = data.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    return data.toVariant();
}

// A station with two outlets whose answers the tests set.
class FakeStation : public StationLink {
public:
    int heartbeatInterval() const override { return heartbeat; }
    void setHeartbeatInterval(int seconds) override { heartbeat = seconds; }
    int outletCount() const override { return int(states.size()); }
    std::optional<ChargeState> chargeState(int port) const override
    {
        if (port < 1 || port > states.size())
            return std::nullopt;
        return states.at(port - 1);
    }
    std::optional<QString> meterPublicKey(int port) const override
    {
        if (port < 1 || port > states.size())
            return std::nullopt;
        return QStringLiteral("key%1").arg(port);
    }
    std::optional<QList<int>> contactorCycleCounts(int port) const override
    {
        if (port < 1 || port > states.size())
            return std::nullopt;
        return port == 1 ? QList<int>{12, 3} : QList<int>{7};
    }
    int phaseSequence(int port) override { return sequence.value(port - 1, 0); }
    bool hasOperativeOutlet() const override { return true; }
    std::optional<QString> connectedControllerIdentity() const override { return std::nullopt; }
    void reboot() override { actions << QStringLiteral("reboot"); }
    void upgradeFirmware(const QString& url) override
    {
        actions << QStringLiteral("upgrade ") + url;
    }
    void debugAlwaysFail(bool fail) override
    {
        actions << QStringLiteral("alwaysFail %1").arg(fail);
    }
    void forceConnectionLost() override { actions << QStringLiteral("disconnect"); }
    void reloadChargingProfiles() override { actions << QStringLiteral("reload"); }

    int heartbeat = 90;
    QList<ChargeState> states{ChargeState::Available, ChargeState::ActiveCharging};
    QList<int> sequence{1, 2};
    QStringList actions;
};
} // namespace

class TestConfigDBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void exportsExactlyTheInterface();
    void setAndGetEachType_data();
    void setAndGetEachType();
    void refusalsStoreNothing_data();
    void refusalsStoreNothing();
    void secretsReadEmpty();
    void keyLookup();
    void systemStatus();
    void modelVersion_data();
    void modelVersion();
    void computedSettings_data();
    void computedSettings();
    void outletQueries();
    void stationMethods();
    void meterKeys_data();
    void meterKeys();
    void unlistedMeterIsNeverAsked();
    void hungDaemonIsBounded();
    void absentDaemon();

private:
    void _load(const QByteArray& mainIni = QByteArray(),
               const QByteArray& platformIni = QByteArrayLiteral("[outlet]\nsize=2\n"),
               const QByteArray& map = QByteArray());
    BusctlResult busctl(const QStringList& arguments);
    BusctlResult call(const QString& method, const QString& signature = QString(),
                      const QStringList& arguments = {});
    QString text(const QString& key)
    {
        return call(QStringLiteral("valueString"), "s", {key}).value.toString();
    }
    bool preset(const QString& name, const QVariant& value);

    TestBus m_bus;
    QTemporaryDir m_root;
    Busctl m_busctl{m_bus};
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<ConfigFixture> m_files;
    std::unique_ptr<ConfigurationManager> m_manager;
    FakeStation m_station;
};

void TestConfigDBus::initTestCase()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    QVERIFY(m_bus.start());
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    qputenv("VT_PROC_ROOT", QFile::encodeName(m_root.filePath(QStringLiteral("proc"))));
    QDir(m_root.path()).mkpath(QStringLiteral("proc"));
    QDir(m_root.path()).mkpath(QStringLiteral("etc"));
    ConfigFixture::write(m_root.filePath(QStringLiteral("proc/uptime")), "1234.56 99.0\n");
    ConfigFixture::write(m_root.filePath(QStringLiteral("etc/version")), "4.2.1\n");
    ConfigurationManager::setFileSystemSync([] {});
    // Other connections may call the station only once it holds its name.
    QVERIFY(DBusManager::instance().registerServices());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
}

void TestConfigDBus::cleanup()
{
    ConfigurationManager::setStationProvider({});
    PeerCalls::setTimeoutMs(0);
    m_manager.reset();
    m_files.reset();
    KnUtil::forgetKirnetEnabled();
}

void TestConfigDBus::_load(const QByteArray& mainIni, const QByteArray& platformIni,
                           const QByteArray& map)
{
    m_manager.reset();
    m_files = std::make_unique<ConfigFixture>(mainIni, platformIni);
    if (!map.isEmpty())
        ConfigFixture::write(m_files->mapPath, map);
    m_manager = std::make_unique<ConfigurationManager>();
    m_manager->setup();
    ConfigurationManager::setInstance(m_manager.get());
    QCoreApplication::processEvents();
}

BusctlResult TestConfigDBus::busctl(const QStringList& arguments)
{
    const Busctl::Result run =
        m_busctl.run(QStringList{QStringLiteral("--json=short")} + arguments);
    BusctlResult result{run.exitCode, {}, run.err};
    const QByteArray& out = run.out;
    const QJsonObject reply = QJsonDocument::fromJson(out).object();
    const QJsonArray data = reply.value(QStringLiteral("data")).toArray();
    if (!data.isEmpty()) {
        const QString type = reply.value(QStringLiteral("type")).toString();
        result.value = fromJson(
            QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data.first()}});
    }
    if (arguments.value(0) == u"introspect")
        result.value = QString::fromUtf8(out);
    return result;
}

BusctlResult TestConfigDBus::call(const QString& method, const QString& signature,
                                  const QStringList& arguments)
{
    QStringList all{QStringLiteral("call"), BusNames::StationCore,
                    StationCorePaths::ConfigurationManager,
                    StationCoreInterfaces::ConfigurationManager, method};
    if (!signature.isEmpty())
        all << signature << arguments;
    return busctl(all);
}

bool TestConfigDBus::preset(const QString& name, const QVariant& value)
{
    return succeeded(m_outletd->control().SetProperty(SlaveControllerPaths::MeasurementManager,
                                                      MeterPresets, name, QDBusVariant(value)));
}

void TestConfigDBus::exportsExactlyTheInterface()
{
    _load();
    const BusctlResult result =
        busctl({QStringLiteral("introspect"), QStringLiteral("--xml-interface"),
                BusNames::StationCore, StationCorePaths::ConfigurationManager});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const Introspection bus =
        introspect(result.value.toString(), StationCoreInterfaces::ConfigurationManager);

    const QMap<QString, QString> expected{
        {"keys", " -> as"},
        {"isSettingSet", "s -> b"},
        {"valueString", "s -> s"},
        {"valueBool", "s -> b"},
        {"valueInt", "s -> i"},
        {"applySettings", " -> "},
        {"changeModemWanType", "ss -> b"},
        {"setParameter", "ss -> b"},
        {"setWriteOnly", "ss -> "},
        {"outletState", "i -> s"},
        {"outletMode", "i -> s"},
        {"numOutlets", " -> i"},
        {"reloadChargingProfiles", " -> "},
        {"checkChargingProfiles", "s -> s"},
        {"systemStatus", " -> a{sv}"},
        {"rebootSystem", " -> "},
        {"softwareUpgrade", "s -> "},
        {"alwaysFail", " -> "},
        {"regularFail", " -> "},
        {"disconnectNow", " -> "},
        {"runsIso", "u -> b"},
        {"hasPlc", "u -> b"},
        {"getChargeModePriority", "u -> s"},
        {"getRoaming", "u -> s"},
        {"getPlcCapable", "u -> b"},
        {"getPlcModem", "u -> s"},
        {"useSignedMeterData", " -> b"},
    };
    QCOMPARE(bus.methods, expected);
    QStringList signalNames = bus.signalNames;
    signalNames.sort();
    QCOMPARE(signalNames, QStringList({"PubliclyReachable", "backendCreated", "timeChanged"}));
    QCOMPARE(bus.properties, QStringList());

    // Its description is all of it, argument names and annotations included.
    const QString difference = InterfaceXml::compareWithFile(
        result.value.toString(), StationCoreInterfaces::ConfigurationManager);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestConfigDBus::setAndGetEachType_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("text") << "HostName"
                          << "station-9"
                          << "valueString" << QVariant(QStringLiteral("station-9"));
    QTest::newRow("int, prefixed key") << "ocpp/MeterValueSampleInterval"
                                       << "30"
                                       << "valueInt" << QVariant(30);
    QTest::newRow("bool") << "ocpp/LocalAuthListEnabled"
                          << "false"
                          << "valueBool" << QVariant(false);
    QTest::newRow("int read as text") << "ocpp/MeterValueSampleInterval"
                                      << "45"
                                      << "valueString" << QVariant(QStringLiteral("45"));
}

void TestConfigDBus::setAndGetEachType()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, getter);
    QFETCH(QVariant, expected);
    _load();
    const BusctlResult set = call(QStringLiteral("setParameter"), "ss", {key, stored});
    QVERIFY2(set.exitCode == 0, set.err.constData());
    QCOMPARE(set.value, QVariant(true));

    const BusctlResult read = call(getter, "s", {key});
    QCOMPARE(read.value, expected);
    QCOMPARE(call(QStringLiteral("isSettingSet"), "s", {key}).value, QVariant(true));
    QVERIFY(call(QStringLiteral("keys")).value.toStringList().contains(key));
    QCoreApplication::processEvents();
    QCOMPARE(ConfigFixture::stored(m_files->mainPath, key), stored);
}

void TestConfigDBus::refusalsStoreNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown key") << "setParameter"
                                 << "ss" << QStringList{"nope", "1"} << "false"
                                 << "";
    QTest::newRow("value that does not validate")
        << "setParameter"
        << "ss" << QStringList{"ocpp/MeterValueSampleInterval", "abc"} << "false"
        << "";
    QTest::newRow("computed key") << "setParameter"
                                  << "ss" << QStringList{"HeartbeatInterval", "60"} << "false"
                                  << "";
    QTest::newRow("platform key") << "setParameter"
                                  << "ss" << QStringList{"outlet/size", "1"} << "false"
                                  << "";
    QTest::newRow("wrong type") << "setParameter"
                                << "si" << QStringList{"ocpp/MeterValueSampleInterval", "30"} << ""
                                << "setParameter";
    QTest::newRow("write-only key the file lacks")
        << "setWriteOnly"
        << "ss" << QStringList{"HostName", "x"} << ""
        << "Parameter not present in writeonly settings: HostName";
    QTest::newRow("write-only value that does not validate")
        << "setWriteOnly"
        << "ss" << QStringList{"ocpp/AuthorizationKey", "short"} << ""
        << "Setting ocpp/AuthorizationKey didn't validate!";
    QTest::newRow("passphrase of 3")
        << "setWriteOnly"
        << "ss" << QStringList{"interface/wlan0/passphrase", "abc"} << ""
        << "Setting interface/wlan0/passphrase didn't validate!";
    QTest::newRow("MQTT port 70000")
        << "setParameter"
        << "ss" << QStringList{"Automation/MqttPort", "70000"} << "false"
        << "";
    QTest::newRow("host name of 200")
        << "setParameter"
        << "ss" << QStringList{"HostName", QString(200, QLatin1Char('h'))} << "false"
        << "";
    QTest::newRow("Wi-Fi channel 999")
        << "setParameter"
        << "ss" << QStringList{"interface/wlan0/channel", "999"} << "false"
        << "";
    // The outlet is rated 16 A by default.
    QTest::newRow("user max above the rating")
        << "setParameter"
        << "ss" << QStringList{"outlet/1/UserMaxAssignment", "17"} << "false"
        << "";
    QTest::newRow("empty hub password") << "setWriteOnly"
                                        << "ss" << QStringList{"ems/EhubPassword", ""} << ""
                                        << "Setting ems/EhubPassword didn't validate!";
    QTest::newRow("modem type") << "changeModemWanType"
                                << "ss" << QStringList{"wifi", "apn"} << "false"
                                << "";
}

void TestConfigDBus::refusalsStoreNothing()
{
    QFETCH(QString, method);
    QFETCH(QString, signature);
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);
    QFETCH(QString, error);
    _load();
    const QByteArray main = ConfigFixture::read(m_files->mainPath);
    const QByteArray writeOnly = ConfigFixture::read(m_files->writeOnlyPath);

    const BusctlResult result = call(method, signature, arguments);
    if (error.isEmpty()) {
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.value.toString(), answer);
    } else {
        QVERIFY(result.exitCode != 0);
        QVERIFY2(result.err.contains(error.toUtf8()), result.err.constData());
    }
    QCoreApplication::processEvents();
    QCOMPARE(ConfigFixture::read(m_files->mainPath), main);
    QCOMPARE(ConfigFixture::read(m_files->writeOnlyPath), writeOnly);
    QCOMPARE(m_manager->valueInt(Setting::MeterValueSampleInterval), 240);
    QCOMPARE(m_manager->valueString(Setting::Wan), Setting::defaultValue(Setting::Wan).toString());
}

void TestConfigDBus::secretsReadEmpty()
{
    _load(QByteArrayLiteral("KirnetClientPresharedKey=0123456789abcdef0123456789abcdef\n"));
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    const BusctlResult set =
        call(QStringLiteral("setWriteOnly"), "ss", {QStringLiteral("ocpp/AuthorizationKey"), key});
    QVERIFY2(set.exitCode == 0, set.err.constData());
    QCOMPARE(ConfigFixture::stored(m_files->writeOnlyPath, QStringLiteral("ocpp/AuthorizationKey")),
             key);
    // The hub's password reads empty at its built-in default and once set.
    QCOMPARE(text(QStringLiteral("ems/EhubPassword")), QString());
    const BusctlResult hub =
        call(QStringLiteral("setWriteOnly"), "ss",
             {QStringLiteral("ems/EhubPassword"), QStringLiteral("h1-secret")});
    QVERIFY2(hub.exitCode == 0, hub.err.constData());
    QCOMPARE(m_manager->valueString(Setting::EmsHubPassword), QStringLiteral("h1-secret"));

    for (const QString& secret :
         {QStringLiteral("ocpp/AuthorizationKey"), QStringLiteral("AuthorizationKey"),
          QStringLiteral("KirnetClientPresharedKey"), QStringLiteral("ems/EhubPassword")}) {
        QCOMPARE(text(secret), QString());
        QCOMPARE(call(QStringLiteral("valueInt"), "s", {secret}).value, QVariant(0));
        QCOMPARE(call(QStringLiteral("valueBool"), "s", {secret}).value, QVariant(false));
    }
}

void TestConfigDBus::keyLookup()
{
    _load(QByteArrayLiteral("[custom]\nfoo=1\n"));
    // Without a station the heartbeat reads as its default.
    QCOMPARE(text(QStringLiteral("HeartbeatInterval")), QStringLiteral("240"));
    ConfigurationManager::setStationProvider([this] { return &m_station; });
    QCOMPARE(text(QStringLiteral("HeartbeatInterval")), QStringLiteral("90"));
    QCOMPARE(text(QStringLiteral("ocpp/HeartbeatInterval")), QStringLiteral("90"));
    QCOMPARE(text(QStringLiteral("heartbeatinterval")), QString());
    QCOMPARE(text(QStringLiteral("nope")), QString());
    QCOMPARE(call(QStringLiteral("valueInt"), "s", {QStringLiteral("nope")}).value, QVariant(0));
    QCOMPARE(call(QStringLiteral("valueBool"), "s", {QStringLiteral("nope")}).value,
             QVariant(false));
    QCOMPARE(call(QStringLiteral("isSettingSet"), "s", {QStringLiteral("nope")}).value,
             QVariant(false));
    QVERIFY(
        call(QStringLiteral("keys")).value.toStringList().contains(QStringLiteral("custom/foo")));

    // The only computed setting that can be written goes to the station, not to a file.
    QVERIFY(m_manager->setValue(Setting::HeartbeatInterval, 60));
    QCOMPARE(m_station.heartbeat, 60);
    QCoreApplication::processEvents();
    QCOMPARE(ConfigFixture::stored(m_files->mainPath, QStringLiteral("HeartbeatInterval")),
             ConfigFixture::Absent);
    m_station.heartbeat = 90;
}

void TestConfigDBus::systemStatus()
{
    _load(QByteArray(), QByteArrayLiteral("[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=1\n"),
          QByteArrayLiteral("serialno=00:11:22:33:44:55\nmfgdate=2024-01-02\nhw_rev=C\n"
                            "model=Halvern Arc\nvendor=Halvern\n"));
    ConfigurationManager::setStationProvider([this] { return &m_station; });
    QVariantMap status = call(QStringLiteral("systemStatus")).value.toMap();
    const QVariantMap expected{
        {"hasInternetConnection", false}, // no system manager on this bus
        {"uptime", 1234},
        {"enabled", true},
        {"model", "Halvern Arc"},
        {"serialno", "00:11:22:33:44:55"},
        {"mfgdate", "2024-01-02"},
        {"hwrev", "C"},
        {"swrev", "4.2.1"},
        {"vendor", "Halvern"},
        {"rfidreaders", "1"},
        {"mcuversion", 2},
        {"littleendianrfid", "true"},
    };
    // Set-up has created the backend-status object.
    QCOMPARE(status.take(QStringLiteral("hasBackendConnection")), QVariant(false));
    QCOMPARE(status, expected);

    DBusServiceBackend backendStatus;
    m_manager->setBackendStatus(&backendStatus);
    status = call(QStringLiteral("systemStatus")).value.toMap();
    QCOMPARE(status.value(QStringLiteral("hasBackendConnection")), QVariant(false));
    QCOMPARE(status.size(), expected.size() + 1);
}

void TestConfigDBus::modelVersion_data()
{
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("modelVersion");
    const QByteArray plain = "[outlet]\nsize=2\n";
    QTest::newRow("v2") << QByteArray("model=Halvern Arc\nmodelversion=v2\n") << plain << 1
                        << "Halvern Arc"
                        << "v2";
    QTest::newRow("v3") << QByteArray("model=Halvern Arc\nmodelversion=v3\n") << plain << 2
                        << "Halvern Arc"
                        << "v3";
    QTest::newRow("v3m") << QByteArray("model=Halvern Arc\nmodelversion=v3m\n") << plain << 3
                         << "Halvern Arc"
                         << "v3m";
    QTest::newRow("other case") << QByteArray("model=Halvern arc\nmodelversion=v3\n") << plain << 0
                                << "Halvern arc"
                                << "v3";
    QTest::newRow("other model") << QByteArray("model=Other\nmodelversion=v3\n") << plain << 0
                                 << "Other"
                                 << "v3";
    QTest::newRow("model from the platform file")
        << QByteArray("modelversion=v2\n")
        << QByteArray("[outlet]\nsize=2\n[system]\nmodel=Halvern Arc\n") << 1 << "Halvern Arc"
        << "v2";
    // The version is only ever taken from the map.
    QTest::newRow("nothing known")
        << QByteArray("x=1\n") << QByteArray("[outlet]\nsize=2\n[system]\nmodelversion=v2\n") << 0
        << "N/A"
        << "N/A";
}

void TestConfigDBus::modelVersion()
{
    QFETCH(QByteArray, map);
    QFETCH(QByteArray, platform);
    QFETCH(int, version);
    QFETCH(QString, model);
    QFETCH(QString, modelVersion);
    _load(QByteArray(), platform, map);
    QCOMPARE(int(m_manager->getModelVersion()), version);
    QCOMPARE(text(QStringLiteral("ChargingStationModel")), model);
    QCOMPARE(text(QStringLiteral("ChargingStationModelVersion")), modelVersion);
}

void TestConfigDBus::computedSettings_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("controller");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QByteArray two = "[outlet]\nsize=2\n";
    QTest::newRow("max keys, whatever the file holds")
        << QByteArray("GetConfigurationMaxKeys=5\n") << two << false << "GetConfigurationMaxKeys"
        << "268";
    QTest::newRow("profiles of two outlets")
        << QByteArray() << two << false << "ocpp/MaxChargingProfilesInstalled"
        << "80";
    QTest::newRow("profiles of one outlet") << QByteArray() << QByteArray("[outlet]\nsize=1\n")
                                            << false << "ocpp/MaxChargingProfilesInstalled"
                                            << "40";
    QTest::newRow("phase rotation") << QByteArray() << two << false << "ocpp/ConnectorPhaseRotation"
                                    << "0.RST,1.RST,2.RST";
    QTest::newRow("phase rotation of a rotated station and outlet")
        << QByteArray("PhaseRotation=STR\n")
        << QByteArray("[outlet]\nsize=2\n1\\EvsePhaseRotation=TSR\n2\\ConnectorPhaseRotation=xRT\n")
        << false << "ocpp/ConnectorPhaseRotation"
        << "0.STR,1.RTS,2.xSR";
    QTest::newRow("customizations of a plain station")
        << QByteArray() << two << false << "CustomizationCtrlSupported"
        << Setting::defaultValue(Setting::CustomizationCtrlSupported).toString();
    QTest::newRow("customizations of the site's controller")
        << QByteArray("localcontroller=1\n") << two << true << "CustomizationCtrlSupported"
        << Setting::defaultValue(Setting::CustomizationCtrlSupported).toString() +
               ",com.orvex.knclientstatus";
    QTest::newRow("full balancing without the tree file")
        << QByteArray("localcontroller=1\n") << two << false << "IsLocalController"
        << "false";
    QTest::newRow("public key") << QByteArray() << two << false << "signedMeterData/MeterPublicKey2"
                                << "key2";
    QTest::newRow("firmware") << QByteArray() << two << false << "FirmwareVersion"
                              << "4.2.1";
    QTest::newRow("modem firmware without a modem")
        << QByteArray() << two << false << "ModemFirmware"
        << "";
}

void TestConfigDBus::computedSettings()
{
    QFETCH(QByteArray, main);
    QFETCH(QByteArray, platform);
    QFETCH(bool, controller);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const QString tree = m_root.filePath(QStringLiteral("mnt/data/etc/kirnet.ini"));
    QDir(m_root.path()).mkpath(QStringLiteral("mnt/data/etc"));
    if (controller)
        ConfigFixture::write(tree, "[tree]\n");
    else
        QFile::remove(tree);
    _load(main, platform);
    ConfigurationManager::setStationProvider([this] { return &m_station; });
    QCOMPARE(text(key), expected);
}

void TestConfigDBus::outletQueries()
{
    _load(QByteArrayLiteral("[outlet]\n1\\plc_modem=insys\n1\\charge_mode_priority=iso15118\n"
                            "2\\plc_modem=none\n2\\charge_mode_priority=iso15118\n"
                            "[adhoc]\nWebPaymentsRoamingEvseId2=DE*ABC*E2\n"),
          QByteArrayLiteral("[outlet]\nsize=2\n1\\plc_capable=true\n2\\plc_capable=true\n"));
    QCOMPARE(call(QStringLiteral("numOutlets")).value, QVariant(0));
    QCOMPARE(call(QStringLiteral("outletState"), "i", {"1"}).value, QVariant("N/A"));
    ConfigurationManager::setStationProvider([this] { return &m_station; });

    QCOMPARE(call(QStringLiteral("numOutlets")).value, QVariant(2));
    QCOMPARE(call(QStringLiteral("outletMode"), "i", {"2"}).value, QVariant("State C2"));
    QCOMPARE(call(QStringLiteral("outletState"), "i", {"1"}).value, QVariant("Available"));
    QCOMPARE(call(QStringLiteral("outletState"), "i", {"3"}).value, QVariant("N/A"));
    QCOMPARE(call(QStringLiteral("outletMode"), "i", {"0"}).value, QVariant("N/A"));

    const auto ask = [this](const char* method, const char* port) {
        return call(QString::fromLatin1(method), "u", {QString::fromLatin1(port)}).value;
    };
    QCOMPARE(ask("hasPlc", "1"), QVariant(true));
    QCOMPARE(ask("runsIso", "1"), QVariant(true));
    QCOMPARE(ask("hasPlc", "2"), QVariant(false)); // modem "none"
    QCOMPARE(ask("runsIso", "2"), QVariant(false));
    QCOMPARE(ask("getPlcCapable", "3"), QVariant(false));
    QCOMPARE(ask("getPlcModem", "3"), QVariant(QString()));
    QCOMPARE(ask("getChargeModePriority", "1"), QVariant("iso15118"));
    QCOMPARE(ask("getRoaming", "2"), QVariant("DE*ABC*E2"));
    QCOMPARE(ask("getRoaming", "3"), QVariant(QString()));
    QVERIFY(m_manager->setValue(Setting::Outlet1ChargeModePriority, QStringLiteral("only_basic")));
    QCOMPARE(ask("runsIso", "1"), QVariant(false));

    QCOMPARE(m_manager->value(Setting::PhaseSequence).toStringList(),
             QStringList({"1.Clockwise", "2.CounterClockwise"}));
    QCOMPARE(text(QStringLiteral("outlet/1/contactor_cycle_count")), QStringLiteral("12,3"));
    QCOMPARE(text(QStringLiteral("outlet/2/contactor_cycle_count")), QStringLiteral("7,0"));
    m_station.states = {ChargeState::Available};
    m_station.sequence = {7};
    QCOMPARE(m_manager->value(Setting::PhaseSequence).toStringList(),
             QStringList({"1.Inapplicable"}));
    QCOMPARE(text(QStringLiteral("outlet/2/contactor_cycle_count")), QStringLiteral("0,0"));
    QCOMPARE(text(QStringLiteral("signedMeterData/MeterPublicKey2")), QString());
    m_station = FakeStation();
}

void TestConfigDBus::stationMethods()
{
    _load();
    // Without a station they are answered and do nothing.
    QCOMPARE(call(QStringLiteral("rebootSystem")).exitCode, 0);
    ConfigurationManager::setStationProvider([this] { return &m_station; });
    for (const QString& method : {QStringLiteral("rebootSystem"), QStringLiteral("alwaysFail"),
                                  QStringLiteral("regularFail"), QStringLiteral("disconnectNow"),
                                  QStringLiteral("reloadChargingProfiles")})
        QCOMPARE(call(method).exitCode, 0);
    QCOMPARE(call(QStringLiteral("softwareUpgrade"), "s", {"http://127.0.0.1/fw.bin"}).exitCode, 0);
    QCOMPARE(m_station.actions, QStringList({"reboot", "alwaysFail 1", "alwaysFail 0", "disconnect",
                                             "reload", "upgrade http://127.0.0.1/fw.bin"}));
    m_station.actions.clear();
}

void TestConfigDBus::meterKeys_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QVariant>("reading");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("serial after the colon")
        << "Info" << QVariant("EM340:12345678") << "outlet/1/meter_serialno"
        << "12345678";
    QTest::newRow("serial without a colon")
        << "Info" << QVariant("12345678") << "outlet/1/meter_serialno"
        << "";
    QTest::newRow("serial with two colons")
        << "Info" << QVariant("a:b:12345678") << "outlet/1/meter_serialno"
        << "";
    QTest::newRow("serial of the home meter")
        << "Info" << QVariant("Home:777") << "knhome/meter_serialno"
        << "777";
    QTest::newRow("serial of an unlisted meter")
        << "Info" << QVariant("EM340:1") << "outlet/2/meter_serialno"
        << "";
    QTest::newRow("energy in Wh, cut")
        << "TotalEnergy" << QVariant(1234.5678) << "outlet/1/meter_totalenergy"
        << "1234567";
    QTest::newRow("negative energy")
        << "TotalEnergy" << QVariant(-0.5) << "outlet/1/meter_totalenergy"
        << "";
    QTest::newRow("energy beyond an int")
        << "TotalEnergy" << QVariant(1e12) << "outlet/1/meter_totalenergy"
        << "";
    QTest::newRow("currents") << "Current1" << QVariant(16.0) << "knhome/meter_current"
                              << "16 16 16 A";
    QTest::newRow("currents in six digits")
        << "Current2" << QVariant(0.12345678) << "knhome/meter_current"
        << "16 0.123457 16 A";
}

void TestConfigDBus::meterKeys()
{
    QFETCH(QString, preset);
    QFETCH(QVariant, reading);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    _load();
    QVERIFY(this->preset(QStringLiteral("Meters"), QStringList{QStringLiteral("modbus/2/1"),
                                                               QStringLiteral("modbus/1/222")}));
    for (int phase = 1; phase <= 3; ++phase)
        QVERIFY(this->preset(QStringLiteral("Current%1").arg(phase), 16.0));
    QVERIFY(this->preset(preset, reading));
    QCOMPARE(text(key), expected);
}

void TestConfigDBus::unlistedMeterIsNeverAsked()
{
    _load();
    QVERIFY(preset(QStringLiteral("Meters"), QStringList{QStringLiteral("modbus/2/1")}));
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    for (const char* key :
         {"knhome/meter_current", "knhome/meter_serialno", "knhome/meter_totalenergy"})
        QCOMPARE(text(QString::fromLatin1(key)), QString());
    QDBusPendingReply<QStringList> calls = m_outletd->control().Calls();
    calls.waitForFinished();
    for (const QString& made : calls.value())
        QVERIFY2(made.contains(QStringLiteral("meterList")), qPrintable(made));
}

void TestConfigDBus::hungDaemonIsBounded()
{
    _load();
    PeerCalls::setTimeoutMs(300);
    QVERIFY(preset(QStringLiteral("Meters"), QStringList{QStringLiteral("modbus/2/1")}));
    QVERIFY(succeeded(m_outletd->control().SetHung(true)));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_manager->valueString(Setting::Outlet1MeterSerialNo), QString());
    QCOMPARE(m_manager->modbusMeters(), QStringList());
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(succeeded(m_outletd->control().SetHung(false)));
}

void TestConfigDBus::absentDaemon()
{
    m_outletd.reset();
    _load();
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SlaveController));
    for (const char* key : {"outlet/1/meter_serialno", "outlet/1/meter_totalenergy",
                            "knhome/meter_current", "outlet/2/meter_serialno"})
        QCOMPARE(text(QString::fromLatin1(key)), QString());
    QCOMPARE(text(QStringLiteral("GetConfigurationMaxKeys")), QStringLiteral("268"));
}

QTEST_GUILESS_MAIN(TestConfigDBus)
#include "tst_configdbus.moc"
