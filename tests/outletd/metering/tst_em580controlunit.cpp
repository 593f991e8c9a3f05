#include "busnames.h"
#include "chargestartup.h"
#include "dbusnodemanager.h"
#include "meteringstartup.h"
#include "modbusmanager.h"
#include "modbusmeter.h"
#include "nodemanagerclient.h"
#include "nodemanagerstartup.h"
#include "ocudriver.h"
#include "ocusimfixture.h"
#include "platformocubased.h"
#include "sessionparameters.h"
#include "shareddbustypes.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {
constexpr int Em580 = 1;
constexpr int ControlUnit = 81;
// Several times the control unit's shortened offline time, well inside the 20 s record wait.
constexpr int RecordDelayMs = 5000;
const QString Record =
    QStringLiteral("OCMF|{\"FV\":\"1.0\",\"GI\":\"EM580\",\"RD\":[{\"TM\":\"2026-12-19\","
                   "\"RV\":3.5,\"ST\":\"G\"}]}|{\"SD\":\"3045\"}");

QString frame(const char* function, int unit, int address, int value)
{
    return QStringLiteral("modbus.%1(%2, %3, %4)")
        .arg(QLatin1String(function))
        .arg(unit)
        .arg(address)
        .arg(value);
}

int indexOf(const QStringList& calls, const QString& call, int from = 0)
{
    return int(calls.indexOf(call, from));
}
} // namespace

// The outlet's signing meter and its control unit on one simulated control-unit line, as
// start-up builds the outlet: a session through the node manager, the control unit polled and
// online all through the record's wait, every frame seen by the simulator's /sim control.
class TestEm580ControlUnit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sessionBesideTheControlUnit();

private:
    QString _call(const QString& method, const QVariantList& arguments = {})
    {
        return m_client->reply(method, QVariantList{port(1)} + arguments);
    }

    TestBus m_bus;
    StandIn m_ledManager{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
    std::unique_ptr<OcuSimFixture> m_sim;
    // Owns the platform and the controllers.
    std::unique_ptr<ChargeStartup> m_charge;
    PlatformOcuBased* m_platform = nullptr;
    QList<ChargeController*> m_controllers;
    QObject m_parent;
    NodeManagerStartup m_startup;
    std::unique_ptr<NodeManagerClient> m_client;
};

void TestEm580ControlUnit::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY2(m_ledManager.start(), qPrintable(m_ledManager.errorOutput()));
    m_sim = std::make_unique<OcuSimFixture>();
    QVERIFY2(m_sim->start({QStringLiteral("--ports"), QStringLiteral("1"),
                           QStringLiteral("--em580"), QString::number(Em580)}),
             qPrintable(m_sim->errorOutput()));
    // Offline after a second without an exchange: a line held by the meter shows at once.
    OcuSimFixture::shortenDriverTimings();
    QVERIFY(m_sim->setMeter(Em580, "Record", Record));
    QVERIFY(m_sim->setMeter(Em580, "RecordDelayMs", RecordDelayMs));

    m_sim->useSettings({QStringLiteral("outlet/size=1"), QStringLiteral("outlet/1/energymeter=2")});
    MeteringStartup::installMeterDrivers();
    m_charge = std::make_unique<ChargeStartup>();
    QCOMPARE(m_charge->setupPlatform(false), 1);
    m_platform = qobject_cast<PlatformOcuBased*>(PlatformDriver::global());
    QVERIFY(m_platform);
    m_controllers << m_charge->createOutlet(1);
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.registerService(BusNames::SlaveController));
    QVERIFY(m_startup.registerNodeManager(bus, m_controllers, &m_parent));
    m_client = std::make_unique<NodeManagerClient>(m_bus.address(), BusNames::SlaveController);
    QVERIFY(m_client->subscribe());
    ModbusManager::instance()->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_platform->ocu(1)->state() == OcuState::Application, 10000);
    auto* meter = qobject_cast<ModbusMeter*>(ModbusManager::instance()->getMeterForPort(1));
    QVERIFY(meter);
    QTRY_VERIFY_WITH_TIMEOUT(!meter->publicKey().isEmpty(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(meter->sessionState(),
                              EnergyMeterSessionTypes::EnergyMeterState::Ready, 15000);
}

void TestEm580ControlUnit::cleanupTestCase()
{
    m_client.reset();
    QDBusConnection::systemBus().unregisterObject(SlaveControllerPaths::NodeManager);
    m_controllers.clear();
    m_platform = nullptr;
    // The reader thread is joined before the platform its units report to goes.
    ModbusManager::instance()->stopChannels();
    m_charge.reset();
    delete ModbusManager::instance();
    m_sim.reset();
}

void TestEm580ControlUnit::sessionBesideTheControlUnit()
{
    QCOMPARE(_call(QStringLiteral("GetEmPublicKey")).size(), 248 + 2);
    OcmfTypes::SessionParameters parameters;
    parameters.setIdentificationData(QStringLiteral("04A1B2C3D4"));
    parameters.setCpIdentificationData(QStringLiteral("CP-1"));
    m_client->clearSignals();
    QVERIFY(m_sim->clearCalls());
    QCOMPARE(_call(QStringLiteral("StartEnergyMeterSession"), {parameters.toVariantMap()}),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_client->signalsReceived().contains(
                                 QStringLiteral("EnergyMeterSessionStateChanged(1, (2))")),
                             10000);
    QVERIFY(m_sim->calls().contains(frame("WriteSingleRegister", Em580, 0x7040, 'B')));

    // The end and the record's wait, watched for the control unit's state all the way.
    m_client->clearSignals();
    QVERIFY(m_sim->clearCalls());
    QList<OcuState> states;
    QObject::connect(m_platform->ocu(1), &ModbusOcu::stateChanged, &m_parent,
                     [&states](int, OcuState state) { states << state; });
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(_call(QStringLiteral("StopEnergyMeterSession")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_client->signalsReceived().contains(QStringLiteral("OpenChargeMeterFileReady(1)")), 20000);
    QVERIFY(waited.elapsed() >= RecordDelayMs);
    QCOMPARE(m_client->call(QStringLiteral("GetOpenChargeMeterFile"), {port(1)})
                 .arguments()
                 .value(0)
                 .toString(),
             Record);
    const QString acknowledgement = frame("WriteSingleRegister", Em580, 0x7100, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->calls().contains(acknowledgement), 5000);
    QVERIFY2(states.isEmpty(), "the control unit left its application state");
    QCOMPARE(m_platform->ocu(1)->state(), OcuState::Application);

    // The meter's frames as the simulator saw them: 'E', the record in one request (it is short)
    // only once it is ready, then its acknowledgement; the control unit asked all the while.
    const QStringList calls = m_sim->calls();
    const int end = indexOf(calls, frame("WriteSingleRegister", Em580, 0x7040, 'E'));
    QVERIFY(end >= 0);
    const int registers = int((Record.size() + 1) / 2);
    const int recordRead =
        indexOf(calls, frame("ReadHoldingRegisters", Em580, 0x7110, registers), end);
    QVERIFY(recordRead > end);
    QVERIFY(indexOf(calls, acknowledgement, recordRead) > recordRead);
    const QString unitArgument = QStringLiteral("(%1,").arg(ControlUnit);
    int unitFrames = 0;
    for (int i = end; i < recordRead; ++i)
        unitFrames += calls.at(i).contains(unitArgument) ? 1 : 0;
    // Asked several times a second through the five seconds.
    QVERIFY2(unitFrames >= 10, qPrintable(calls.mid(end, recordRead - end).join(u'\n')));
}

QTEST_GUILESS_MAIN(TestEm580ControlUnit)
#include "tst_em580controlunit.moc"
