// The real station controller against the strict central system: its boot notification, the
// answers to it and the heartbeat. "ocpp/TimeSource" is ntp, so the machine's clock is never
// set.
#include "busnames.h"
#include "centralsystempeer.h"
#include "stationrun.h"

#include <QDBusInterface>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {
struct Station {
    QString model = QStringLiteral("Halvern Arc");
    QString modelVersion = QStringLiteral("2");
    QString productSerial = QStringLiteral("PS-1");
    QString serialNo = QStringLiteral("SN-9");
    QString wan = QStringLiteral("eth0");
};

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
} // namespace

class TestVantrelBackend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bootNotificationFields_data();
    void bootNotificationFields();
    void acceptedStartsHeartbeat();
    void pendingIsResent();
    void lowerCaseAcceptedIsUnknown();
    void missingSimDelaysBoot_data();
    void missingSimDelaysBoot();

private:
    bool _start(const Station& station);
    void _setSim(const QString& imsi, const QString& iccid);
    bool _connectedToBackend();

    StationRun m_run;
    std::unique_ptr<CentralSystemPeer> m_peer;
};

void TestVantrelBackend::initTestCase()
{
    QString error;
    QVERIFY2(m_run.prepare(StationRun::vantrelAlone(), &error), qPrintable(error));
}

void TestVantrelBackend::init()
{
    QVERIFY(m_run.clearSettings());
    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    _setSim(QStringLiteral("240011234567890"), QStringLiteral("8946000000000000001"));
}

void TestVantrelBackend::cleanup()
{
    m_run.stopPrograms();
    m_peer.reset();
    m_run.notify().clear();
}

void TestVantrelBackend::_setSim(const QString& imsi, const QString& iccid)
{
    for (const auto& [name, value] : {std::pair{"Imsi", imsi}, std::pair{"UsimId", iccid}})
        QVERIFY(succeeded(m_run.sysManager().control().SetProperty(
            SysManagerPaths::Modem, QStringLiteral("com.orvex.sysmanager.sim"),
            QString::fromLatin1(name), QDBusVariant(value))));
}

bool TestVantrelBackend::_start(const Station& station)
{
    const QByteArray main = QStringLiteral("[General]\nprotocol=OCPP16J\nendpoint=%1\n"
                                           "chargeboxidentity=CP-7\nwan=%2\n"
                                           "[ocpp]\nTimeSource=ntp\nWebSocketPingInterval=0\n")
                                .arg(m_peer->url(), station.wan)
                                .toUtf8();
    QByteArray platform = QByteArrayLiteral("[outlet]\nsize=0\n");
    if (!station.productSerial.isEmpty())
        platform += "[system]\nProductSerial=" + station.productSerial.toUtf8() + "\n";
    const QByteArray map = "serialno=" + station.serialNo.toUtf8() +
                           "\nmodel=" + station.model.toUtf8() +
                           "\nmodelversion=" + station.modelVersion.toUtf8() + "\nvendor=Halvern\n";
    QString error;
    return m_run.writeFile("/mnt/data/etc/vantrel.ini", main) &&
           m_run.writeFile("/mnt/data/etc/platform.ini", platform) &&
           m_run.writeFile("/var/tmp/platform.conf", map) &&
           m_run.startProgram(QStringLiteral("Vantrel"), &error);
}

bool TestVantrelBackend::_connectedToBackend()
{
    QDBusInterface backend(BusNames::StationCore, QStringLiteral("/com/orvex/vantrel/Backend"),
                           QStringLiteral("com.orvex.vantrel.backend"),
                           QDBusConnection::systemBus());
    return backend.property("ConnectedToBackend").toBool();
}

void TestVantrelBackend::bootNotificationFields_data()
{
    QTest::addColumn<QString>("modelVersion");
    QTest::addColumn<QString>("productSerial");
    QTest::addColumn<QString>("wan");
    QTest::addColumn<QJsonObject>("payload");

    QTest::newRow("version, product serial") << "2"
                                             << "PS-1"
                                             << "eth0"
                                             << QJsonObject{{"chargePointVendor", "Halvern"},
                                                            {"chargePointModel", "HV Arc 2"},
                                                            {"chargePointSerialNumber", "PS-1"},
                                                            {"chargeBoxSerialNumber", "PS-1"}};
    QTest::newRow("no version, serialno") << "N/A"
                                          << ""
                                          << "eth0"
                                          << QJsonObject{{"chargePointVendor", "Halvern"},
                                                         {"chargePointModel", "HV Arc"},
                                                         {"chargePointSerialNumber", "SN-9"},
                                                         {"chargeBoxSerialNumber", "SN-9"}};
    QTest::newRow("modem") << "N/A"
                           << "PS-1"
                           << "modem" << QJsonObject{{"chargePointVendor", "Halvern"},
                                                     {"chargePointModel", "HV Arc"},
                                                     {"chargePointSerialNumber", "PS-1"},
                                                     {"chargeBoxSerialNumber", "PS-1"},
                                                     {"imsi", "240011234567890"},
                                                     {"iccid", "8946000000000000001"}};
    // Cut to the schema's 20 and 25 characters, so that a strict central system accepts it.
    QTest::newRow("too long") << "2 Rev. C 2026 long edition"
                              << "PS-0123456789-0123456789-0123"
                              << "eth0"
                              << QJsonObject{
                                     {"chargePointVendor", "Halvern"},
                                     {"chargePointModel", "HV Arc 2 Rev. C 2026"},
                                     {"chargePointSerialNumber", "PS-0123456789-0123456789-"},
                                     {"chargeBoxSerialNumber", "PS-0123456789-0123456789-"}};
}

void TestVantrelBackend::bootNotificationFields()
{
    QFETCH(QString, modelVersion);
    QFETCH(QString, productSerial);
    QFETCH(QString, wan);
    QFETCH(QJsonObject, payload);
    m_peer->setAnswer("BootNotification",
                      {{"status", "Accepted"}, {"interval", 300}, {"currentTime", now()}});
    Station station;
    station.modelVersion = modelVersion;
    station.productSerial = productSerial;
    station.wan = wan;
    QVERIFY(_start(station));
    const QJsonArray boot = m_peer->waitForStationCall("BootNotification");
    QVERIFY2(!boot.isEmpty(), qPrintable(m_run.vantrel().errorOutput().right(3000)));
    QCOMPARE(m_peer->events("handshake").value(0).value("identity").toString(), "CP-7");
    QJsonObject sent = boot.at(3).toObject();
    // The firmware version comes from the build's version file, when there is one.
    sent.remove("firmwareVersion");
    QCOMPARE(sent, payload);
    QTRY_VERIFY_WITH_TIMEOUT(_connectedToBackend(), 5000);
}

void TestVantrelBackend::acceptedStartsHeartbeat()
{
    m_peer->setAnswer("BootNotification",
                      {{"status", "Accepted"}, {"interval", 1}, {"currentTime", now()}});
    m_peer->setAnswer("Heartbeat", {{"currentTime", now()}});
    QVERIFY(_start(Station()));
    QVERIFY(!m_peer->waitForStationCall("BootNotification").isEmpty());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_peer->waitForStationCall("Heartbeat", 5000).isEmpty());
    // Only after a quiet interval of 1 s.
    QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_peer->stationCalls("BootNotification").size(), 1);
}

void TestVantrelBackend::pendingIsResent()
{
    m_peer->setAnswer("BootNotification",
                      {{"status", "Pending"}, {"interval", 3}, {"currentTime", now()}}, true);
    QVERIFY(_start(Station()));
    QVERIFY(!m_peer->waitForStationCall("BootNotification").isEmpty());
    QElapsedTimer clock;
    clock.start();
    m_peer->setAnswer("BootNotification",
                      {{"status", "Accepted"}, {"interval", 300}, {"currentTime", now()}});
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->stationCalls("BootNotification").size(), 2, 6000);
    QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!_connectedToBackend() || clock.elapsed() >= 2500);
    QTRY_VERIFY_WITH_TIMEOUT(_connectedToBackend(), 5000);
}

// Strict mode will not send the word, so the answer goes raw.
void TestVantrelBackend::lowerCaseAcceptedIsUnknown()
{
    QVERIFY(_start(Station()));
    const QJsonObject ask = m_peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "BootNotification"; });
    QVERIFY(!ask.isEmpty());
    m_peer->sendRaw(QStringLiteral("[3,\"%1\",{\"status\":\"accepted\",\"interval\":1,"
                                   "\"currentTime\":\"%2\"}]")
                        .arg(ask.value("id").toString(), now()));
    QTRY_VERIFY_WITH_TIMEOUT(m_run.vantrel().errorOutput().contains(
                                 "unhandled rejection by portal! Status: \"accepted\""),
                             5000);
    QTest::qWait(1500);
    QVERIFY(!_connectedToBackend());
    QCOMPARE(m_peer->stationCalls("Heartbeat").size(), 0);
}

void TestVantrelBackend::missingSimDelaysBoot_data()
{
    QTest::addColumn<QString>("imsi");
    QTest::newRow("empty") << QString();
    QTest::newRow("bus error text")
        << QStringLiteral("The name com.orvex.sysmanager was not provided by any .service files");
}

void TestVantrelBackend::missingSimDelaysBoot()
{
    QFETCH(QString, imsi);
    _setSim(imsi, QStringLiteral("8946000000000000001"));
    m_peer->setAnswer("BootNotification",
                      {{"status", "Accepted"}, {"interval", 300}, {"currentTime", now()}});
    Station station;
    station.wan = QStringLiteral("modem");
    QVERIFY(_start(station));
    QVERIFY(!m_peer->waitForEvent("connected").isEmpty());
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_run.vantrel().errorOutput().contains(
                                 "Delaying the BootNotification.req due to lack of IMSI"),
                             5000);
    _setSim(QStringLiteral("240011234567890"), QStringLiteral("8946000000000000001"));
    const QJsonArray boot = m_peer->waitForStationCall("BootNotification", 8000);
    QVERIFY(!boot.isEmpty());
    QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(boot.at(3).toObject().value("imsi").toString(), "240011234567890");
}

QTEST_GUILESS_MAIN(TestVantrelBackend)
#include "tst_vantrelbackend.moc"
