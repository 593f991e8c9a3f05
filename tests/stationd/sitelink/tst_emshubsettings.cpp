// The energy hub's connection as the station's settings shape it: the password it logs in with
// (configured, or the built-in one) and the whole-message log line of development/DebugEMS. The
// hub is mosquitto_pub on a real mosquitto with a password file.
#include "configfixture.h"
#include "configurationmanager.h"
#include "emsconnection.h"
#include "externallimit.h"
#include "messagelog.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "sitelinktimings.h"
#include "stationports.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {
const QString kBuiltIn = QStringLiteral("Kp4vRw8nQz2tYb");
const QString kConfigured = QStringLiteral("Cfg-Secret-7");
// The hub's own login at the broker, to publish with.
const QString kPeerUser = QStringLiteral("hubpeer");
const QString kPeerPassword = QStringLiteral("peer-pw");

QObject* createConnection(ExternalLimit* limit, const QVariantMap& keys)
{
    return EmsConnection::createConnection(limit, keys);
}

QByteArray hubMessage(const char* amps)
{
    return QByteArray(R"({"iavbl":{"L1":")") + amps + R"(","L2":")" + amps + R"(","L3":")" + amps +
           R"("},"other":"kept"})";
}

// The hub publishing once; retained, so that a connection still subscribing gets it as well.
bool hubPublishes(const MosquittoBroker& broker, const QByteArray& payload, bool retain)
{
    QStringList arguments{"-h", "127.0.0.1",
                          "-p", QString::number(broker.plainPort()),
                          "-u", kPeerUser,
                          "-P", kPeerPassword,
                          "-q", "1",
                          "-t", "extapi/data/ehub",
                          "-m", QString::fromUtf8(payload)};
    if (retain)
        arguments << "-r";
    return QProcess::execute(QStringLiteral("mosquitto_pub"), arguments) == 0;
}

MqttClient* clientOf(const ExternalLimit& limit)
{
    auto* connection = qobject_cast<EmsConnection*>(limit.emsConnection());
    return connection ? connection->client() : nullptr;
}

// The station's settings, the write-only file as given, published as the daemon's.
struct Settings {
    explicit Settings(const QByteArray& writeOnly = QByteArray())
        : files("[General]\nchargeboxidentity=ST1\n", "[outlet]\nsize=0\n")
    {
        if (!writeOnly.isEmpty())
            ConfigFixture::write(files.writeOnlyPath, writeOnly, 0600);
        ConfigurationManager::setFileSystemSync([] {});
        manager.setup();
        ConfigurationManager::setInstance(&manager);
    }
    ~Settings()
    {
        ConfigurationManager::setInstance(nullptr);
        ConfigurationManager::setFileSystemSync({});
    }

    ConfigFixture files;
    ConfigurationManager manager;
};

bool anyLineContains(const MessageLog& log, const QString& text)
{
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.text.contains(text))
            return true;
    }
    return false;
}
} // namespace

class TestEmsHubSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void password_data();
    void password();
    void changedPasswordCountsAtNextConnection();
    void debugLogging();

private:
    std::unique_ptr<MosquittoBroker> _broker(const QString& hubPassword);
};

void TestEmsHubSettings::initTestCase()
{
    // Every line of every category, so that a secret in any of them would be seen.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    ExternalLimit::setEmsConnectionFactory(&createConnection);
}

void TestEmsHubSettings::init()
{
    EmsConnection::setAlarmReporter([](bool) {});
    SiteLinkTimings::current().emsReconnect = std::chrono::milliseconds(200);
}

void TestEmsHubSettings::cleanup()
{
    SiteLinkTimings::current() = SiteLinkTimings();
    EmsConnection::setAlarmReporter({});
}

std::unique_ptr<MosquittoBroker> TestEmsHubSettings::_broker(const QString& hubPassword)
{
    auto broker = std::make_unique<MosquittoBroker>();
    broker->setUsers({{QStringLiteral("extapi"), hubPassword}, {kPeerUser, kPeerPassword}});
    if (!broker->start())
        return nullptr;
    StationPorts::setPort(StationPorts::Port::EmsBroker, broker->plainPort());
    return broker;
}

void TestEmsHubSettings::password_data()
{
    QTest::addColumn<QByteArray>("writeOnly");
    QTest::addColumn<QString>("admitted");
    QTest::addColumn<bool>("connects");

    QTest::newRow("configured") << QByteArray("[ems]\nEhubPassword=" + kConfigured.toUtf8() + "\n")
                                << kConfigured << true;
    QTest::newRow("unset: built-in") << QByteArray() << kBuiltIn << true;
    QTest::newRow("empty: built-in") << QByteArray("[ems]\nEhubPassword=\n") << kBuiltIn << true;
    QTest::newRow("configured, broker wants the built-in")
        << QByteArray("[ems]\nEhubPassword=" + kConfigured.toUtf8() + "\n") << kBuiltIn << false;
}

void TestEmsHubSettings::password()
{
    QFETCH(QByteArray, writeOnly);
    QFETCH(QString, admitted);
    QFETCH(bool, connects);

    MessageLog log;
    std::unique_ptr<MosquittoBroker> broker = _broker(admitted);
    QVERIFY(broker);
    Settings settings(writeOnly);

    ExternalLimit limit(6);
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"), {}));
    if (connects) {
        QVERIFY(hubPublishes(*broker, hubMessage("9"), true));
        QTRY_COMPARE(clientOf(limit)->state(), MqttClient::Connected);
        // The hub's data arrives: admitted and subscribed.
        QTRY_VERIFY(!limit.isOffline());
        QCOMPARE(limit.phaseLimit(Phase::L2), 1);
    } else {
        QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("refused")));
        QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("Disconnected from EMS")));
        QVERIFY(limit.isOffline());
    }
    for (const QString& secret : {kBuiltIn, kConfigured})
        QVERIFY2(!anyLineContains(log, secret), qPrintable(secret));
}

void TestEmsHubSettings::changedPasswordCountsAtNextConnection()
{
    MessageLog log;
    std::unique_ptr<MosquittoBroker> broker = _broker(kConfigured);
    QVERIFY(broker);
    Settings settings;

    // The built-in password is refused, again at each attempt ...
    ExternalLimit limit(6);
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"), {}));
    QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("refused")));
    QTest::qWait(300);
    QCOMPARE_NE(clientOf(limit)->state(), MqttClient::Connected);

    // ... until the configured one is changed; the connection needs no restart.
    settings.manager.setWriteOnly(QStringLiteral("ems/EhubPassword"), kConfigured);
    QTRY_COMPARE(clientOf(limit)->state(), MqttClient::Connected);
    for (const QString& secret : {kBuiltIn, kConfigured})
        QVERIFY2(!anyLineContains(log, secret), qPrintable(secret));
}

void TestEmsHubSettings::debugLogging()
{
    std::unique_ptr<MosquittoBroker> broker = _broker(kBuiltIn);
    QVERIFY(broker);
    Settings settings;
    ExternalLimit limit(6);
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"), {}));

    // Off by default: the values are logged, the message is not.
    {
        MessageLog log;
        QVERIFY(hubPublishes(*broker, hubMessage("7"), true));
        QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral("From EHUB:")));
        QVERIFY(!log.contains(QtDebugMsg, QStringLiteral("EMS data:")));
        QVERIFY(!anyLineContains(log, QStringLiteral("kept")));
    }

    // Switched on while running: the next message is logged whole.
    QVERIFY(settings.manager.setValue(Setting::DevelopmentDebugEMS, true));
    MessageLog log;
    QVERIFY(hubPublishes(*broker, hubMessage("8"), false));
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral("EMS data:")));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\"other\":\"kept\"")));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\"L3\":\"8\"")));
}

QTEST_GUILESS_MAIN(TestEmsHubSettings)
#include "tst_emshubsettings.moc"
