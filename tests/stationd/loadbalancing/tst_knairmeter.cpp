#include "busnames.h"
#include "childguard.h"
#include "dbusmeter.h"
#include "knairmeter.h"
#include "knairmqtt.h"
#include "kntestsupport.h"
#include "kntimings.h"
#include "messagelog.h"
#include "mosquittobroker.h"
#include "peercalls.h"
#include "standin.h"
#include "stationports.h"
#include "testbus.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using kirnet::energy_meter::DbusMeter;
using kirnet::energy_meter::EnergyMeter;
using kirnet::energy_meter::KnAirMeter;
using kirnet::energy_meter::MeterStatus;
using namespace std::chrono_literals;

// kna meters on a real broker, with mosquitto_pub as the kna, and the meter factory.
class TestKnAirMeter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void latchesFirstKna();
    void refused_data();
    void refused();
    void interval();
    void meterInfo();
    void faultyAfterTimeout();
    void reconnectsAfterBrokerRestart();
    void twoMetersStayConnected();
    void environmentOnce();
    void refusedId();
    void factory_data();
    void factory();

private:
    void _publish(const QString& topic, const QByteArray& payload, bool retain = false);
    std::unique_ptr<KnAirMeter> _connectedMeter(const QString& id, int timeout = 22);
    QStringList _sysCalls();

    TestBus m_bus;
    std::unique_ptr<StandIn> m_sysManager;
    MosquittoBroker m_broker;
};

void TestKnAirMeter::initTestCase()
{
    QVERIFY(m_bus.start());
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
    // The stand-in's own broker stays off the machine's port.
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPort"), QDBusVariant(MosquittoBroker::freePort()))));
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Network, QStringLiteral("org.vantrel.sim.Network"),
        QStringLiteral("LanIpAddress"), QDBusVariant(QStringLiteral("192.168.7.2")))));
    QVERIFY(m_broker.start());
    // Sends the meters to the test's broker instead of the standard port. The record checked in
    // environmentOnce() still names the standard port.
    StationPorts::setPort(StationPorts::Port::MqttPlain, m_broker.plainPort());
    KnTimings::KnaReconnect = 200ms;
}

// Runs one mosquitto_pub to its end, so calls in a row publish in that order. With -s the whole
// standard input becomes one message; an empty payload needs -n, which together with -r deletes
// the retained message of the topic. A failing check here marks the test as failed but returns
// only from this helper.
void TestKnAirMeter::_publish(const QString& topic, const QByteArray& payload, bool retain)
{
    QStringList args{QStringLiteral("-h"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"),
                     QString::number(m_broker.plainPort()),
                     QStringLiteral("-t"),
                     topic,
                     payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s")};
    if (retain)
        args << QStringLiteral("-r");
    QProcess pub;
    ChildGuard::guard(pub);
    pub.start(QStringLiteral("mosquitto_pub"), args);
    QVERIFY(pub.waitForStarted());
    pub.write(payload);
    // With -s the tool reads up to the end of its input, so without this it would wait on and the
    // next line would time out.
    pub.closeWriteChannel();
    QVERIFY(pub.waitForFinished(5000));
    QCOMPARE(pub.exitCode(), 0);
}

// Hands out a meter that has already subscribed, or null after 5 s, which callers check. Without
// the wait a message could reach the broker before the subscription, and an MQTT broker drops a
// message that is not retained when nobody subscribes to its topic.
std::unique_ptr<KnAirMeter> TestKnAirMeter::_connectedMeter(const QString& id, int timeout)
{
    auto meter = std::make_unique<KnAirMeter>(timeout, id);
    QSignalSpy subscribed(meter->client(), &kirnet::energy_meter::KnAirMqtt::subscribed);
    if (!subscribed.wait(5000))
        return nullptr;
    return meter;
}

QStringList TestKnAirMeter::_sysCalls()
{
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

// An empty id makes the meter take the first kna it hears and keep to it. Power arrives in
// kilowatts and is kept in watts, so 2.5 becomes 2500.
void TestKnAirMeter::latchesFirstKna()
{
    MessageLog log;
    auto meter = _connectedMeter(QString());
    QVERIFY(meter);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("taking the first KNA heard")));
    QCOMPARE(meter->status(), MeterStatus::NotFound);

    _publish(QStringLiteral("orvex/kna/AbC/meterdata"),
             R"({"activePowerIn":2.5,"current":[1,2,3],"voltage":[230,231,232]})");
    QVERIFY(QTest::qWaitFor([&] { return meter->power() == 2500.0; }, 5000));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Selecting KNA with id: \"AbC\"")));
    QCOMPARE(meter->info(), QStringLiteral("KN AIR: AbC"));
    QCOMPARE(meter->deviceId(), QStringLiteral("AbC"));
    QCOMPARE(meter->current(Phase::L1), 1.0);
    QCOMPARE(meter->current(Phase::L2), 2.0);
    QCOMPARE(meter->current(Phase::L3), 3.0);
    QCOMPARE(meter->voltage(Phase::L3), 232.0);
    QCOMPARE(meter->status(), MeterStatus::Connected);
    // The payload carries neither.
    QCOMPARE(meter->totalEnergy(), std::nullopt);
    QVERIFY(std::isnan(meter->frequency()));

    // Another kna is dropped; an array of two currents is ignored.
    _publish(QStringLiteral("orvex/kna/other/meterdata"), R"({"activePowerIn":9})");
    _publish(QStringLiteral("orvex/kna/AbC/meterdata"), R"({"activePowerIn":3,"current":[7,8]})");
    // The message is not dropped as a whole: its power of 3 kW is taken as 3000 W, while the
    // two-element array leaves L1 at the 1 A from before. As the other kna published earlier, its
    // 9 kW has been passed over by now.
    QVERIFY(QTest::qWaitFor([&] { return meter->power() == 3000.0; }, 5000));
    QCOMPARE(meter->current(Phase::L1), 1.0);
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Message from wrong KNA")));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("orvex/kna/other/meterdata")));
}

void TestKnAirMeter::refused_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retain");
    QTest::addColumn<QString>("reason");

    // A payload without fault, so a row that uses it is refused for its topic or its retain flag
    // alone. Had it been taken, the 5 A would show in refused() as a current that is no longer
    // NaN.
    const QByteArray good = R"({"activePowerIn":5,"current":[5,5,5]})";
    QTest::newRow("five levels") << "orvex/kna/k1/meterdata/x" << good << false << "Unknown topic";
    QTest::newRow("unknown kind") << "orvex/kna/k1/metervalues" << good << false << "Unknown kind";
    QTest::newRow("not JSON") << "orvex/kna/k1/meterdata" << QByteArray("{power") << false
                              << "Expected a JSON object";
    QTest::newRow("JSON array") << "orvex/kna/k1/meterdata" << QByteArray("[1]") << false
                                << "Expected a JSON object";
    // Valid JSON whose filler alone is 4100 bytes, above the 4096 of 4 KiB, so that size is the
    // one ground for refusing it.
    QTest::newRow("over 4 KiB") << "orvex/kna/k1/meterdata"
                                << QByteArray(R"({"activePowerIn":5,"x":")") +
                                       QByteArray(4100, 'a') + "\"}"
                                << false << "over 4 KiB";
    QTest::newRow("retained") << "orvex/kna/k1/meterdata" << good << true
                              << "stale meterdata delivered retained";
    // The value out of range sits on L2, while refused() looks at L1: a good value in the same
    // message must not be taken either.
    QTest::newRow("current beyond 2000 A")
        << "orvex/kna/k1/meterdata" << QByteArray(R"({"activePowerIn":5,"current":[1,2001,3]})")
        << false << "out of range";
    QTest::newRow("negative voltage")
        << "orvex/kna/k1/meterdata" << QByteArray(R"({"activePowerIn":5,"voltage":[230,-1,230]})")
        << false << "out of range";
    QTest::newRow("voltage beyond 1000 V")
        << "orvex/kna/k1/meterdata"
        << QByteArray(R"({"activePowerIn":5,"voltage":[230,1000.5,230]})") << false
        << "out of range";
    // The payload is in kilowatts: 10000.1 lies just above 10 MW.
    QTest::newRow("power beyond 10 MW")
        << "orvex/kna/k1/meterdata" << QByteArray(R"({"activePowerIn":10000.1})") << false
        << "out of range";
    // The number is too large for a double. No reason is given, so refused() checks only that the
    // topic was logged as failed.
    QTest::newRow("not finite") << "orvex/kna/k1/meterdata"
                                << QByteArray(R"({"activePowerIn":1e999})") << false << "";
    QTest::newRow("interval 0") << "orvex/kna/k1/interval" << QByteArray("0") << false
                                << "interval out of range";
    QTest::newRow("interval 3601")
        << "orvex/kna/k1/interval" << QByteArray("3601") << false << "interval out of range";
}

// Sends one bad message and then a good one, and checks that the bad one left no trace but its log
// line. Current and voltage must still be NaN and the interval at its initial 10; exactly one
// failure line shows that the good message was not refused as well.
void TestKnAirMeter::refused()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retain);
    QFETCH(QString, reason);

    if (retain) {
        // Stored on the broker before the meter subscribes.
        _publish(topic, payload, true);
    }
    MessageLog log;
    auto meter = _connectedMeter(QStringLiteral("k1"));
    QVERIFY(meter);
    if (!retain)
        _publish(topic, payload);
    // A message that is taken marks the end of what went before.
    _publish(QStringLiteral("orvex/kna/k1/meterdata"), R"({"activePowerIn":1})");
    QVERIFY(QTest::qWaitFor([&] { return meter->power() == 1000.0; }, 5000));

    QVERIFY(std::isnan(meter->current(Phase::L1)));
    QVERIFY(std::isnan(meter->voltage(Phase::L2)));
    QCOMPARE(meter->interval(), 10);
    QCOMPARE(countLines(log, QStringLiteral("failed to handle topic")), 1);
    QVERIFY(log.contains(QtWarningMsg, topic));
    if (!reason.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, reason));
    // Deletes the retained message from the broker. Otherwise later meters with the id k1 would
    // receive it on subscribing and log a failure of their own.
    if (retain)
        _publish(topic, QByteArray(), true);
}

void TestKnAirMeter::interval()
{
    MessageLog log;
    auto meter = _connectedMeter(QStringLiteral("k2"));
    QVERIFY(meter);
    _publish(QStringLiteral("orvex/kna/k2/interval"), "soon");
    _publish(QStringLiteral("orvex/kna/k2/interval"), "30");
    QVERIFY(QTest::qWaitFor([&] { return meter->interval() == 30; }, 5000));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Interval changed to 30")));
    // An interval of 30 s is accepted although it exceeds the 22 s after which values expire; the
    // meter only warns, since its values would run out between two messages.
    QVERIFY(log.contains(
        QtWarningMsg, QStringLiteral("higher than timeout threshold! Interval: 30 Timeout: 22")));
    // Text that is no number is taken without a word.
    QCOMPARE(countLines(log, QStringLiteral("failed to handle topic")), 0);
}

// The path joins vendor, meter id and type with blanks, so before the first message it is just the
// two blanks. In the second message the id is a number, not a string, and is passed over; the type
// is absent and keeps its value, so only the vendor changes.
void TestKnAirMeter::meterInfo()
{
    auto meter = _connectedMeter(QStringLiteral("k3"));
    QVERIFY(meter);
    QCOMPARE(meter->path(), QStringLiteral("  "));
    _publish(QStringLiteral("orvex/kna/k3/meterinfo"),
             R"({"meterId":"M1","meterType":"T1","vendor":"V1"})");
    QVERIFY(QTest::qWaitFor([&] { return meter->path() == QLatin1String("V1 M1 T1"); }, 5000));
    _publish(QStringLiteral("orvex/kna/k3/meterinfo"), R"({"meterId":42,"vendor":"V2"})");
    QVERIFY(QTest::qWaitFor([&] { return meter->path() == QLatin1String("V2 M1 T1"); }, 5000));
    QCOMPARE(meter->meterId(), QStringLiteral("M1"));
}

// The test's clock stands still unless advanced, so the last update equals the current time
// exactly. At 22 s the value still counts, at 23 s the meter is faulty and its power reads NaN
// instead of the old 1200 W. The clocks are created before the meter and so outlive it.
void TestKnAirMeter::faultyAfterTimeout()
{
    TestClocks clocks;
    auto meter = _connectedMeter(QStringLiteral("k4"));
    QVERIFY(meter);
    _publish(QStringLiteral("orvex/kna/k4/meterdata"), R"({"activePowerIn":1.2})");
    QVERIFY(QTest::qWaitFor([&] { return meter->status() == MeterStatus::Connected; }, 5000));
    QCOMPARE(meter->lastUpdate(), KnClock::wallTimePoint());
    clocks.advance(22s);
    QCOMPARE(meter->status(), MeterStatus::Connected);
    clocks.advance(1s);
    QCOMPARE(meter->status(), MeterStatus::Faulty);
    QVERIFY(std::isnan(meter->power()));
}

void TestKnAirMeter::reconnectsAfterBrokerRestart()
{
    auto meter = _connectedMeter(QStringLiteral("k5"));
    QVERIFY(meter);
    // Created after the first subscription, so the signal it waits for can only come from the
    // meter subscribing again by itself.
    QSignalSpy subscribed(meter->client(), &kirnet::energy_meter::KnAirMqtt::subscribed);
    QVERIFY(m_broker.restart());
    QVERIFY(subscribed.wait(10000));
    _publish(QStringLiteral("orvex/kna/k5/meterdata"), R"({"activePowerIn":4})");
    QVERIFY(QTest::qWaitFor([&] { return meter->power() == 4000.0; }, 5000));
}

// An MQTT broker throws off a client when another connects with the same client id, so two meters
// with one id would keep replacing each other.
void TestKnAirMeter::twoMetersStayConnected()
{
    auto first = _connectedMeter(QStringLiteral("k6"));
    auto second = _connectedMeter(QStringLiteral("k7"));
    QVERIFY(first && second);
    QVERIFY(first->client()->clientId() != second->client()->clientId());
    // Counts new subscriptions, not losses: a meter that was thrown off would reconnect after 200
    // ms and subscribe again well within the 500 ms below.
    QSignalSpy dropped(first->client(), &kirnet::energy_meter::KnAirMqtt::subscribed);
    QTest::qWait(500);
    QCOMPARE(dropped.count(), 0);
    _publish(QStringLiteral("orvex/kna/k6/meterdata"), R"({"activePowerIn":6})");
    _publish(QStringLiteral("orvex/kna/k7/meterdata"), R"({"activePowerIn":7})");
    QVERIFY(QTest::qWaitFor([&] { return first->power() == 6000.0 && second->power() == 7000.0; },
                            5000));
    QVERIFY(first->client()->isConnected());
}

void TestKnAirMeter::environmentOnce()
{
    // Every test before built kna meters; the record and the broker came once.
    auto meter = _connectedMeter(QStringLiteral("k8"));
    QVERIFY(meter);
    const QStringList calls = _sysCalls();
    QCOMPARE(calls.filter(QStringLiteral("StartService")),
             QStringList{QStringLiteral("com.orvex.Management.StartService(\"MqttBrokerNone\")")});
    const QStringList records = calls.filter(QStringLiteral("PublishService"));
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().contains(
                 QStringLiteral("\"_knhome._tcp\", 1883, [\"service=mqtt\", \"fw=")),
             qPrintable(records.first()));
    QVERIFY2(
        records.first().contains(QStringLiteral("\"ip=192.168.7.2\", \"port=1883\", \"identity=")),
        qPrintable(records.first()));
    QVERIFY(records.first().contains(QStringLiteral("\"endpoint=mqtt://192.168.7.2\"]")));
}

// The slash and the hash sign separate levels and match many topics in MQTT, so such an id would
// change what the meter listens to. The meter does not subscribe at all and stays at NotFound.
void TestKnAirMeter::refusedId()
{
    MessageLog log;
    KnAirMeter meter(22, QStringLiteral("a/#"));
    QSignalSpy subscribed(meter.client(), &kirnet::energy_meter::KnAirMqtt::subscribed);
    QVERIFY(!subscribed.wait(500));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Refused KNA id")));
    QCOMPARE(meter.status(), MeterStatus::NotFound);
}

// The id column has two uses: for a kna it is the expected device id, for a bus meter the expected
// path. The word before the slash is matched regardless of case, while the id keeps its own. With
// more than one further part the id is left empty.
void TestKnAirMeter::factory_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("kna");
    QTest::addColumn<QString>("id");

    QTest::newRow("kna id keeps case") << "knair/AbC" << true << "AbC";
    QTest::newRow("capitals, no id") << "KNAIR" << true << "";
    QTest::newRow("two further parts") << "knair/a/b" << true << "";
    QTest::newRow("outlet daemon meter") << "modbus/1/222" << false << "modbus/1/222";
    QTest::newRow("empty") << "" << false << "";
}

// The meter belongs to the caller, so a kna meter must not have a QObject parent that would delete
// it a second time. Values of a kna expire after 22 s, those of a bus meter after 5 s, and the new
// meter is entered in the shared list of instances.
void TestKnAirMeter::factory()
{
    QFETCH(QString, path);
    QFETCH(bool, kna);
    QFETCH(QString, id);

    std::unique_ptr<EnergyMeter> meter(kirnet::energy_meter::createMeter(path));
    QVERIFY(meter);
    if (kna) {
        auto* knaMeter = dynamic_cast<KnAirMeter*>(meter.get());
        QVERIFY(knaMeter);
        QCOMPARE(knaMeter->deviceId(), id);
        QCOMPARE(knaMeter->valueTimeout(), 22);
        QVERIFY(!knaMeter->parent());
    } else {
        auto* busMeter = dynamic_cast<DbusMeter*>(meter.get());
        QVERIFY(busMeter);
        QCOMPARE(busMeter->path(), id);
        QCOMPARE(busMeter->valueTimeout(), 5);
    }
    QVERIFY(EnergyMeter::instances().contains(meter.get()));
}

QTEST_GUILESS_MAIN(TestKnAirMeter)
#include "tst_knairmeter.moc"
