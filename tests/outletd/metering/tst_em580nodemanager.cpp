/*
 * Runs a signed-metering session end to end through the node manager's D-Bus methods and checks it
 * from both sides: the replies and signals a client gets, and the register traffic the simulated
 * meter saw. A call goes from the client over the test bus to the node manager, on to the charge
 * controller's meter, and down the Modbus line to the peer. The two test cases share one set-up,
 * so the second starts from the state the first one leaves. A second unit on the same line shows
 * whether the session's long waits hold up other meters.
 */
#include "capturedlog.h"
#include "chargefixture.h"
#include "dbusnodemanager.h"
#include "meterline.h"
#include "modbusem580.h"
#include "modbusmeter.h"
#include "modbusregisterreader.h"
#include "nodemanagerclient.h"
#include "nodemanagerdbusadaptor.h"
#include "sessionparameters.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "voltagetestreader.h"

#include <QTest>

#include <cstdio>
#include <memory>

namespace {

constexpr quint8 Em580 = 1;
constexpr quint8 Neighbour = 2;
// Used twice at set-up and has to match: the peer holds it in the neighbour's register 11, and the
// detection registered for it builds the VoltageTestReader for that unit.
constexpr int NeighbourCode = 4242;
constexpr int PollMs = 300;
constexpr int OcmfWaitMs = 4000;
constexpr int OcmfStateRegister = 0x7100;
constexpr int OcmfDataRegister = 0x7110;
const QString Record =
    QStringLiteral("OCMF|{\"FV\":\"1.0\",\"GI\":\"EM580\",\"RD\":[{\"TM\":\"2026-12-19\","
                   "\"RV\":12.5,\"ST\":\"G\"}]}|{\"SD\":\"304502\"}");

// When the neighbour was asked for its values, in the peer's milliseconds.
QList<qint64> neighbourPolls(MeterPeer& peer)
{
    // Filtered to requests at address 0, where set-up stores the neighbour's 2300, so that one
    // entry stands for one turn of its polling.
    QList<qint64> times;
    for (const MeterPeer::Request& request : peer.requests(Neighbour, 0))
        times << request.ms;
    return times;
}

} // namespace

// A signed-metering session on the EM580 through the node manager's D-Bus methods, the meter
// on the Node peer's line beside another unit, as the daemon's metering runs it.
class TestEm580NodeManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs the slots in the order they are declared. This case ends with the record
    // acknowledged and the meter Ready again, which the next one waits for before it starts.
    void sessionOverTheBus();
    void startOnChargingMeter();

private:
    QString _call(const QString& method, const QVariantList& arguments = {});

    TestBus m_bus;
    MeterLine m_line;
    // Borrowed from m_line, which has to be set up before the pointer is taken and must outlive
    // its use.
    MeterPeer* m_peer = nullptr;
    std::unique_ptr<CapturedLog> m_log;
    std::unique_ptr<TestChargeController> m_controller;
    std::unique_ptr<DbusNodeManager> m_nodeManager;
    std::unique_ptr<NodeManagerClient> m_client;
};

// The order matters: the bus comes up before the first systemBus() call, because Qt connects at
// that moment and keeps the connection. The peer's image, the durations, the session timing, the
// detection and the platform's meter source are all in place before m_line.start() sets the meters
// polling.
void TestEm580NodeManager::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    m_log = std::make_unique<CapturedLog>();
    // The outlet measures with the platform's meter, which is the EM580 on the line.
    m_line.addGeneralSettings("UtcOffset=-60\n");
    QVERIFY(m_line.setUp({Em580, Neighbour}, 0));
    m_peer = &m_line.peer();
    QVERIFY(m_peer->command(QStringLiteral("unit %1 em580").arg(Em580)));
    // The delays in milliseconds before the meter confirms a begin, confirms an end and has the
    // record ready. The 2500 for the record lies below OcmfWaitMs of 4000, so the record turns up
    // while the driver is still waiting for it.
    QVERIFY(m_peer->command(QStringLiteral("session %1 300 300 2500").arg(Em580)));
    QVERIFY(m_peer->command(QStringLiteral("ocmf %1 %2").arg(Em580).arg(Record)));
    QVERIFY(m_peer->command(QStringLiteral("unit %1").arg(Neighbour)));
    QVERIFY(m_peer->command(QStringLiteral("set %1 0 2300").arg(Neighbour)));
    QVERIFY(m_peer->command(QStringLiteral("set %1 11 %2").arg(Neighbour).arg(NeighbourCode)));

    ModbusMeter::Durations shortened;
    shortened.pollPeriodMs = PollMs;
    ModbusMeter::setDurations(shortened);
    ModbusEM580::SessionTiming timing;
    // The waits for the meter's begin and end as the station has them: the peer answers within
    // a second, but on a loaded machine its own 300 ms and the line's polls add up.
    timing.startWaitMs = 5000;
    timing.startPollMs = 200;
    timing.endWaitMs = 5000;
    timing.endPollMs = 200;
    timing.ocmfWaitMs = OcmfWaitMs;
    timing.ocmfPollMs = 500;
    ModbusEM580::setSessionTiming(timing);
    ModbusMeter::registerDetection({{NeighbourCode},
                                    QStringLiteral("Neighbour detected. Code: "),
                                    [](ModbusMeter* meter, quint8 address) {
                                        return new VoltageTestReader(meter, address,
                                                                     QStringLiteral("NEIGHBOUR"),
                                                                     NeighbourCode);
                                    }});
    // The port is ignored: whichever outlet asks gets the EM580 of the line. The comparison with
    // the controller's energyMeter() further down relies on it.
    EnergyMeter::setPlatformMeterSource(
        [](int) -> EnergyMeter* { return MeterLine::meterAt(Em580); });
    QVERIFY(m_line.start());
    ModbusMeter* meter = MeterLine::meterAt(Em580);
    QVERIFY(meter);
    QTRY_VERIFY_WITH_TIMEOUT(meter->reader() && meter->voltage(1) == 230.0, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!meter->publicKey().isEmpty(), 5000);
    QTRY_COMPARE(meter->sessionState(), EnergyMeterSessionTypes::EnergyMeterState::Ready);

    m_controller = std::make_unique<TestChargeController>(1);
    QCOMPARE(m_controller->energyMeter(), static_cast<EnergyMeter*>(meter));
    m_nodeManager = std::make_unique<DbusNodeManager>(QList<ChargeController*>{m_controller.get()},
                                                      DbusNodeManager::TemperatureProbes{});
    m_nodeManager->setOcuLookup([](int) { return nullptr; });
    // Not leaked: the adaptor is a child of the node manager and is deleted with it. It has to
    // exist for ExportAdaptors to have something to publish.
    new NodeManagerDbusAdaptor(m_nodeManager.get());
    QVERIFY(QDBusConnection::systemBus().registerObject(
        SlaveControllerPaths::NodeManager, m_nodeManager.get(), QDBusConnection::ExportAdaptors));
    m_client = std::make_unique<NodeManagerClient>(m_bus.address(), BusNames::SlaveController);
    QVERIFY(m_client->subscribe());
}

// Taken down from the outside in: the client, the object on the bus, then the node manager before
// the controller whose plain pointer it was given. The log goes last, since its lines may still be
// printed.
void TestEm580NodeManager::cleanupTestCase()
{
    m_client.reset();
    QDBusConnection::systemBus().unregisterObject(SlaveControllerPaths::NodeManager);
    m_nodeManager.reset();
    m_controller.reset();
    m_line.stop();
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (const QString& line : m_log->lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    m_log.reset();
}

QString TestEm580NodeManager::_call(const QString& method, const QVariantList& arguments)
{
    return m_client->reply(method, QVariantList{port(1)} + arguments);
}

void TestEm580NodeManager::sessionOverTheBus()
{
    const QString key = _call(QStringLiteral("GetEmPublicKey"));
    // The reply is compared in its printed form, so the 248 hex digits come with a quotation mark
    // on either side, 250 characters in all.
    QCOMPARE(key.size(), 248 + 2);
    QVERIFY(key.startsWith(QStringLiteral("\"0A0B")));
    OcmfTypes::SessionParameters parameters;
    parameters.setTariffText(QStringLiteral("0.30 EUR/kWh"));
    parameters.setIdentificationData(QStringLiteral("04A1B2C3D4"));
    parameters.setCpIdentificationData(QStringLiteral("CP-1"));
    m_client->clearSignals();
    m_peer->clearRequests();
    QCOMPARE(_call(QStringLiteral("StartEnergyMeterSession"), {parameters.toVariantMap()}),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_client->signalsReceived().contains(
                                 QStringLiteral("EnergyMeterSessionStateChanged(1, (2))")),
                             10000);
    QVERIFY(m_client->signalsReceived().contains(
        QStringLiteral("EnergyMeterSessionStateChanged(1, (1))")));
    // The peer reports a write as unit, register and value, all in decimal: 28736 is 0x7040 and 66
    // is 'B', the begin of a session.
    QVERIFY(m_peer->written().contains(QStringLiteral("1 28736 66")));
    // The start writes the clock, its offset of -60 minutes as a 16-bit complement.
    QVERIFY(m_peer->written().contains(QStringLiteral("1 28721 65476")));

    // The end, the record's wait, its reading, the acknowledgement queued behind it.
    m_client->clearSignals();
    m_peer->clearRequests();
    QCOMPARE(_call(QStringLiteral("StopEnergyMeterSession")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_client->signalsReceived().contains(QStringLiteral("OpenChargeMeterFileReady(1)")), 15000);
    // Byte for byte as the meter holds it.
    const QDBusMessage file = m_client->call(QStringLiteral("GetOpenChargeMeterFile"), {port(1)});
    QCOMPARE(file.arguments().value(0).toString(), Record);
    // The test makes no separate call to acknowledge. Register 28928 is 0x7100, the record's
    // state, and writing 0 there clears the record.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->written().contains(QStringLiteral("1 28928 0")), 5000);
    QTRY_VERIFY(m_client->signalsReceived().contains(
        QStringLiteral("EnergyMeterSessionStateChanged(1, (0))")));
    const QStringList states = m_client->signalsReceived().filter(u"StateChanged");
    QCOMPARE(states.first(), QStringLiteral("EnergyMeterSessionStateChanged(1, (3))"));
    QVERIFY(states.contains(QStringLiteral("EnergyMeterSessionStateChanged(1, (4))")));
    // The record was read before the acknowledgement cleared it.
    const QList<MeterPeer::Request> requests = m_peer->requests();
    // Both loops keep the time of the last match, and -1 means no match at all. Function 3 reads
    // holding registers and function 6 writes a single one; the two times come from the same peer
    // clock, so they can be compared.
    qint64 lastRecordRead = -1;
    for (const MeterPeer::Request& request : requests) {
        if (request.unit == Em580 && request.function == 3 && request.address == OcmfDataRegister)
            lastRecordRead = request.ms;
    }
    QVERIFY(lastRecordRead >= 0);
    qint64 acknowledged = -1;
    for (const MeterPeer::Request& request : requests) {
        if (request.unit == Em580 && request.function == 6 && request.address == OcmfStateRegister)
            acknowledged = request.ms;
    }
    QVERIFY(acknowledged > lastRecordRead);
    // The neighbour kept its turns all through the record's wait.
    const QList<qint64> polls = neighbourPolls(*m_peer);
    // The requests were cleared just before the stop, so these polls span the end and the 2500 ms
    // until the record. A gap may reach 2 * 300 + 500 = 1100 ms; a driver that kept the line for
    // the whole wait would exceed that.
    QVERIFY(polls.size() >= 5);
    for (qsizetype i = 1; i < polls.size(); ++i)
        QVERIFY2(
            polls.at(i) - polls.at(i - 1) < 2 * PollMs + 500,
            qPrintable(QStringLiteral("%1 ms without a poll").arg(polls.at(i) - polls.at(i - 1))));
    QCOMPARE(MeterLine::meterAt(Neighbour)->status(), EvseManagerTypes::EnergyMeterStatus::OK);
}

void TestEm580NodeManager::startOnChargingMeter()
{
    QTRY_COMPARE(MeterLine::meterAt(Em580)->sessionState(),
                 EnergyMeterSessionTypes::EnergyMeterState::Ready);
    QVERIFY(m_peer->command(QStringLiteral("set %1 %2 1").arg(Em580).arg(0x7045)));
    m_client->clearSignals();
    // The reply is empty although the start is bound to fail: the failure shows later, as the
    // alarm checked below, and not in the answer to the call.
    QCOMPARE(_call(QStringLiteral("StartEnergyMeterSession"), {QVariantMap()}), QString());
    // The start fails and stays Starting, for the reconciliation to end the meter's session.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->signalsReceived().contains(
                                 QStringLiteral("EnergyMeterSessionStateChanged(1, (1))")),
                             5000);
    QTRY_VERIFY(m_controller->alarmStatus().alarms().contains(Alarms::AlarmType::EichrechtError));
    QVERIFY(!m_client->signalsReceived().contains(
        QStringLiteral("EnergyMeterSessionStateChanged(1, (5))")));
    // Takes the hand-set charging status back, as the line goes on polling this meter until the
    // clean-up.
    QVERIFY(m_peer->command(QStringLiteral("set %1 %2 0").arg(Em580).arg(0x7045)));
}

QTEST_GUILESS_MAIN(TestEm580NodeManager)
#include "tst_em580nodemanager.moc"
