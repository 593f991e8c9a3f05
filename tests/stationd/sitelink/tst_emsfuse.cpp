// A fuse of the tree file under an energy-management system: the fuse the tree reader builds
// applies what the system sends as its external limit, falls back to "emsfallback" while the
// system is not heard, and the station shows the EMS-offline alarm meanwhile. The system is
// mosquitto_pub on a real mosquitto.
#include "alarmtypes.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "embeddedstation.h"
#include "emsconnection.h"
#include "externallimit.h"
#include "knfuse.h"
#include "kntreereader.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "plainstationservices.h"
#include "sitelinktimings.h"
#include "stationports.h"
#include "testbus.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QByteArray kTree = "[garage]\ntype=fuse\nrating=40\nparent=garage\n"
                         "ems=mqtt:127.0.0.1\nemsfallback=6\n";

QObject* createConnection(ExternalLimit* limit, const QVariantMap& keys)
{
    return EmsConnection::createConnection(limit, keys);
}

// The limit the fuse holds for the reason on L1, L2 and L3; -1 where it holds none.
QList<int> held(const KnFuse& fuse, KnLimitReason reason)
{
    QList<int> values;
    for (Phase phase : allPhases())
        values << fuse.heldLimit(phase, reason).value_or(-1);
    return values;
}

bool alarmRaised()
{
    return EmbeddedStation::instance()->alarmStatus()->contains(Alarms::AlarmType::KnEmsOffline);
}
} // namespace

class TestEmsFuse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fallbackWhileNotHeard_data();
    void fallbackWhileNotHeard();

private:
    PlainStationServices m_plainServices;
    bool _emsSends(const QByteArray& limits);

    TestBus m_bus;
    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigFixture> m_files;
    std::unique_ptr<ConfigurationManager> m_config;
    std::unique_ptr<EmbeddedStation> m_station;
};

void TestEmsFuse::initTestCase()
{
    // Whatever the station reads or writes stays in the test's folder.
    qputenv("VT_ROOT", QFile::encodeName(m_dir.path()));
    QVERIFY(m_bus.start());
    QVERIFY(m_broker.start());
    StationPorts::setPort(StationPorts::Port::EmsBroker, m_broker.plainPort());
    ExternalLimit::setEmsConnectionFactory(&createConnection);
    // The station the alarm goes to, without outlets.
    m_files =
        std::make_unique<ConfigFixture>("[General]\nchargeboxidentity=ST1\n", "[outlet]\nsize=0\n");
    ConfigurationManager::setFileSystemSync([] {});
    m_config = std::make_unique<ConfigurationManager>();
    m_config->setup();
    ConfigurationManager::setInstance(m_config.get());
    m_station = std::make_unique<EmbeddedStation>();
    EmbeddedStation::setInstance(m_station.get());
    QVERIFY(!alarmRaised());
    SiteLinkTimings& timings = SiteLinkTimings::current();
    timings.emsReconnect = std::chrono::milliseconds(200);
}

void TestEmsFuse::cleanupTestCase()
{
    EmbeddedStation::setInstance(nullptr);
    m_station.reset();
    ConfigurationManager::setInstance(nullptr);
    SiteLinkTimings::current() = SiteLinkTimings();
}

bool TestEmsFuse::_emsSends(const QByteArray& limits)
{
    // Retained, so that a connection still subscribing gets it too; nothing clears it.
    QStringList arguments{"-h",
                          "127.0.0.1",
                          "-p",
                          QString::number(m_broker.plainPort()),
                          "-q",
                          "1",
                          "-r",
                          "-t",
                          "ORVEX/garage/CurrentLimit"};
    arguments << (limits.isEmpty() ? QStringList{"-n"}
                                   : QStringList{"-m", QString::fromLatin1(limits)});
    return QProcess::execute(QStringLiteral("mosquitto_pub"), arguments) == 0;
}

void TestEmsFuse::fallbackWhileNotHeard_data()
{
    QTest::addColumn<bool>("brokerStops");
    QTest::newRow("broker stopped") << true;
    QTest::newRow("silent past the time-out") << false;
}

void TestEmsFuse::fallbackWhileNotHeard()
{
    QFETCH(bool, brokerStops);
    SiteLinkTimings::current().emsGeneralTimeout =
        std::chrono::milliseconds(brokerStops ? 15000 : 2500);
    QVERIFY(_emsSends("16,10,8"));

    const QString path = m_dir.filePath(QStringLiteral("kirnet.ini"));
    ConfigFixture::write(path, kTree);
    QSettings file(path, QSettings::IniFormat);
    std::unique_ptr<KnFuse> fuse(dynamic_cast<KnFuse*>(KnTreeReader::readTree(file)));
    QVERIFY(fuse && fuse->hasExternalLimit());
    // The tree's limit is never deleted by the fuse; here it goes first, with its connection.
    std::unique_ptr<ExternalLimit> limit(fuse->externalLimit());
    fuse->startLimitUpdates();
    const QList<int> none{-1, -1, -1};
    const QList<int> fallback{6, 6, 6};

    // The system's limits, once heard.
    QTRY_COMPARE(held(*fuse, KnLimitReason::LIMIT_EXTERNAL), (QList<int>{16, 10, 8}));
    QCOMPARE(held(*fuse, KnLimitReason::LIMIT_FALLBACK), none);
    QCOMPARE(fuse->ownLimit(Phase::L3), 8);
    QVERIFY(!alarmRaised());

    // Not heard: the fallback on every phase, and the alarm.
    if (brokerStops)
        m_broker.stop();
    QTRY_VERIFY(limit->isOffline());
    QTRY_COMPARE(held(*fuse, KnLimitReason::LIMIT_FALLBACK), fallback);
    QCOMPARE(held(*fuse, KnLimitReason::LIMIT_EXTERNAL), none);
    QCOMPARE(fuse->ownLimit(Phase::L1), 6);
    QVERIFY(alarmRaised());

    // Heard again: its limits, and the alarm is gone.
    if (brokerStops)
        QVERIFY(m_broker.restart());
    auto* connection = qobject_cast<EmsConnection*>(limit->emsConnection());
    QTRY_COMPARE(connection->client()->state(), MqttClient::Connected);
    QVERIFY(_emsSends("12,12,12"));
    QTRY_COMPARE(held(*fuse, KnLimitReason::LIMIT_EXTERNAL), (QList<int>{12, 12, 12}));
    QCOMPARE(held(*fuse, KnLimitReason::LIMIT_FALLBACK), none);
    QVERIFY(!alarmRaised());
    QVERIFY(_emsSends(""));
}

QTEST_GUILESS_MAIN(TestEmsFuse)
#include "tst_emsfuse.moc"
