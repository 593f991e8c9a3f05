#include "busnames.h"
#include "outletconnection.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Alarms::AlarmType;
using EnergyMeterSessionTypes::EnergyMeterState;

namespace {
// The trailing dot belongs to the prefix, since nm() appends the call text directly.
const QString NodeManager = QStringLiteral("com.orvex.slavecontroller.nodemanager.");
const QString OutletPresets = QStringLiteral("org.vantrel.sim.Outlet");

// Builds an entry as the call log spells it: nm("LockConnector(1)") gives
// "com.orvex.slavecontroller.nodemanager.LockConnector(1)".
QString nm(const char* call)
{
    return NodeManager + QString::fromLatin1(call);
}
} // namespace

// OutletConnection against the outlet daemon's stand-in on a private bus.
class TestOutletConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void commandsReachTheDaemon();
    void queriesReadTheReply();
    void unknownPortGetsNeutralAnswers();
    void signalsAreRelayed_data();
    void signalsAreRelayed();
    void alarmStateComesBack();
    void releasedSendsNoCommands();
    void absentDaemon();

private:
    void _startStandIn();
    QStringList _calls();
    bool _preset(const QString& name, const QVariant& value);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_standIn;
    std::unique_ptr<OutletConnection> m_connection;
};

void TestOutletConnection::initTestCase()
{
    QVERIFY(m_bus.start());
    _startStandIn();
    m_connection = std::make_unique<OutletConnection>();
    QVERIFY(m_connection->isValid());
}

// Also used by absentDaemon() to bring the daemon back. A failing QVERIFY2 returns from this
// helper alone and the caller runs on; both callers check isValid() next.
void TestOutletConnection::_startStandIn()
{
    QString error;
    QVERIFY2(startStandIns({{&m_standIn, "vt-sim-outletd", BusNames::SlaveController}}, &error),
             qPrintable(error));
}

void TestOutletConnection::init()
{
    // Runs before every test function and every data row, so _calls() can be compared as a whole
    // list. Clearing the log leaves the presets alone, which queriesReadTheReply() relies on.
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));
}

QStringList TestOutletConnection::_calls()
{
    QDBusPendingReply<QStringList> reply = m_standIn->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

// Preset names end in the port they answer for: CableRating2 is what GetCableRating(2) returns.
// The value is wrapped in a QDBusVariant because its type differs from preset to preset.
bool TestOutletConnection::_preset(const QString& name, const QVariant& value)
{
    return succeeded(m_standIn->control().SetProperty(SlaveControllerPaths::NodeManager,
                                                      OutletPresets, name, QDBusVariant(value)));
}

void TestOutletConnection::commandsReachTheDaemon()
{
    OutletConnection& c = *m_connection;
    // Has to exist before the commands go out, as SetAlarmState near the end of the list makes the
    // daemon signal back.
    QSignalSpy alarms(&c, &OutletConnection::ActiveAlarmsChanged);
    // Must be announced before the call that logs it. The text has to match in full, and the test
    // also fails if the message never comes.
    QTest::ignoreMessage(QtDebugMsg,
                         "virtual void OutletConnection::Indicate(uchar, IndicationType) 0 5");
    // A bare number cast to the enum; the log must show it leaving as the plain integer 5.
    c.Indicate(0, static_cast<IndicationType>(5));
    c.LockConnector(1);
    c.UnlockConnector(2);
    c.PauseOutlet(1);
    c.ResumeOutlet(1);
    c.StopOutlet(1);
    c.StartOutlet(1);
    // The map is logged in key order, and a QVariantMap sorts upper case before lower case, so
    // "IdentificationData" comes ahead of "identificationLevel". The text value keeps its quotes
    // in the log and the number has none.
    c.StartEnergyMeterSession(1, {{QStringLiteral("IdentificationData"), QStringLiteral("04AB")},
                                  {QStringLiteral("identificationLevel"), 3}});
    c.StopEnergyMeterSession(1);
    c.AcknowledgeOpenChargeMeterFileReceived(1);
    c.AuthorizeOutlet(1);
    c.DeAuthorizeOutlet(1);
    // Passed as a double, yet logged as 16 without decimals.
    c.SetProperty(1, QStringLiteral("availablecurrent"), 16.0);
    c.SetProperty(1, QStringLiteral("phaseoutput"), 3);
    c.AssignCurrent(1, 16);
    c.EnableOutlet(2);
    c.DisableOutlet(2);
    QTest::ignoreMessage(QtDebugMsg, "virtual void OutletConnection::InvalidateOutlet(uchar)");
    c.InvalidateOutlet(1);
    c.SetLedIntensity(50);
    // The alarm type shows up in the log as (36), in parentheses of its own, unlike the bare
    // number of the indication.
    c.SetAlarmState(1, AlarmType::SessionAuthenticationNotPossible, true);
    c.UnlockConnectorOnEVSideDisconnect(true);

    const QStringList expected{
        nm("Indicate(0, 5)"),
        nm("LockConnector(1)"),
        nm("UnlockConnector(2)"),
        nm("PauseOutlet(1)"),
        nm("ResumeOutlet(1)"),
        nm("StopOutlet(1)"),
        nm("StartOutlet(1)"),
        nm(R"(StartEnergyMeterSession(1, {"IdentificationData": "04AB", "identificationLevel": 3}))"),
        nm("StopEnergyMeterSession(1)"),
        nm("AcknowledgeOpenChargeMeterFileReceived(1)"),
        nm("AuthorizeOutlet(1)"),
        nm("DeAuthorizeOutlet(1)"),
        nm(R"(SetProperty(1, "availablecurrent", 16))"),
        nm(R"(SetProperty(1, "phaseoutput", 3))"),
        nm("AssignCurrent(1, 16)"),
        nm("EnableOutlet(2)"),
        nm("DisableOutlet(2)"),
        nm("InvalidateOutlet(1)"),
        nm("SetLedIntensity(50)"),
        nm("SetAlarmState(1, (36), true)"),
        nm("UnlockConnectorOnEVSideDisconnect(true)"),
    };
    QCOMPARE(_calls(), expected);

    // The raised alarm comes back; clear it so that it reaches no later test.
    QTRY_COMPARE(alarms.size(), 1);
    c.SetAlarmState(1, AlarmType::SessionAuthenticationNotPossible, false);
    QTRY_COMPARE(alarms.size(), 2);
}

void TestOutletConnection::queriesReadTheReply()
{
    QVERIFY(_preset(QStringLiteral("CableRating1"), 20));
    QVERIFY(_preset(QStringLiteral("CableRating2"), 13));
    QVERIFY(_preset(QStringLiteral("ContactorCycleCountSoft1"), 1200));
    QVERIFY(_preset(QStringLiteral("ContactorCycleCountHard1"), 7));
    QVERIFY(_preset(QStringLiteral("PhaseSequence2"), 2));
    QVERIFY(_preset(QStringLiteral("EmPublicKey1"), QStringLiteral("3059301306")));
    QVERIFY(_preset(QStringLiteral("OpenChargeMeterFile1"), QStringLiteral("OCMF|{}|{}")));
    // Preset as JSON text, but GetTemperature() must hand it out as a map with numeric values.
    QVERIFY(_preset(QStringLiteral("Temperature1"),
                    QStringLiteral(R"({"fuse": 41.5, "energymeter": 38.0})")));
    // Emptied again after the presets, so that GetCableRating(1) can be checked as the first entry
    // below.
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));

    OutletConnection& c = *m_connection;
    QCOMPARE(c.GetCableRating(1), 20);
    QCOMPARE(c.GetCableRating(2), 13);
    // The second argument selects the counter: 0 reads the Soft preset of 1200, 1 the Hard preset
    // of 7.
    QCOMPARE(c.GetContactorCycleCount(1, 0), 1200);
    QCOMPARE(c.GetContactorCycleCount(1, 1), 7);
    QCOMPARE(c.GetPhaseSequence(1), 1);
    QCOMPARE(c.GetPhaseSequence(2), 2);
    QCOMPARE(c.GetEmPublicKey(1), QStringLiteral("3059301306"));
    QCOMPARE(c.GetOpenChargeMeterFile(1), QStringLiteral("OCMF|{}|{}"));
    const QVariantMap temperatures = c.GetTemperature(1);
    QCOMPARE(temperatures.value(QStringLiteral("fuse")).toDouble(), 41.5);
    QCOMPARE(temperatures.value(QStringLiteral("energymeter")).toDouble(), 38.0);
    QCOMPARE(c.GetControllerStatus(1), QVariantMap());

    c.AssignCurrent(2, 10);
    const QVariantMap properties = c.GetProperties(2);
    QCOMPARE(properties.value(QStringLiteral("availablecurrent")).toInt(), 10);
    QCOMPARE(properties.value(QStringLiteral("port")).toInt(), 2);
    QCOMPARE(properties.value(QStringLiteral("connections")).toString(), QStringLiteral("0,0,0"));
    const QVariantMap status = c.GetEvseStatus(2);
    QCOMPARE(status.value(QStringLiteral("ev_current_assignment")).toInt(), 10);
    QCOMPARE(status.value(QStringLiteral("charge_state_str")).toString(),
             QStringLiteral("Available"));

    const QStringList calls = _calls();
    QVERIFY(calls.contains(nm("GetContactorCycleCount(1, 0)")));
    QVERIFY(calls.contains(nm("GetContactorCycleCount(1, 1)")));
    QCOMPARE(calls.first(), nm("GetCableRating(1)"));
}

// The answers expected here, 0 or empty, are the same ones absentDaemon() expects, so a caller
// can't tell an unknown port from a missing daemon by the return value.
void TestOutletConnection::unknownPortGetsNeutralAnswers()
{
    OutletConnection& c = *m_connection;
    QCOMPARE(c.GetCableRating(3), 0);
    QCOMPARE(c.GetPhaseSequence(3), 0);
    QVERIFY(c.GetActiveAlarms(3).isEmpty());
    QVERIFY(c.GetProperties(3).isEmpty());
    QVERIFY(c.GetTemperature(9).isEmpty());
    QVERIFY(c.GetEmPublicKey(3).isEmpty());
}

void TestOutletConnection::signalsAreRelayed_data()
{
    QTest::addColumn<QString>("daemonSignal");
    // As simctl passes them: texts, converted by the stand-in to the declared types.
    QTest::addColumn<QVariantList>("emitted");
    // A signal's SIGNAL() text, from which signalsAreRelayed() builds its spies at run time;
    // pointers to members would have a different type for each signal. It may name another signal
    // than the daemon's: EvseStatusChanged is relayed as OutletUpdate.
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<QVariantList>("expected");

    const QVariant port1 = QVariant::fromValue<uchar>(1);
    const QVariant port2 = QVariant::fromValue<uchar>(2);
    const QVariantList alarms{
        QVariant::fromValue(QList<AlarmType>{AlarmType::Fuse, AlarmType::Contactor})};
    // The text "2,4" must arrive as the list {Fuse, Contactor}. The variable alarms is a list
    // holding that one list, so adding it to port1 gives two signal arguments, not three.
    QTest::newRow("alarms") << "ActiveAlarmsChanged"
                            << QVariantList{QStringLiteral("1"), QStringLiteral("2,4")}
                            << QByteArray(
                                   SIGNAL(ActiveAlarmsChanged(uchar, QList<Alarms::AlarmType>)))
                            << QVariantList{port1} + alarms;
    QTest::newRow("no alarms") << "ActiveAlarmsChanged"
                               << QVariantList{QStringLiteral("2"), QString()}
                               << QByteArray(
                                      SIGNAL(ActiveAlarmsChanged(uchar, QList<Alarms::AlarmType>)))
                               << QVariantList{port2, QVariant::fromValue(QList<AlarmType>{})};
    QTest::newRow("vehicle") << "EvConnected" << QVariantList{QStringLiteral("2")}
                             << QByteArray(SIGNAL(EvConnected(uchar))) << QVariantList{port2};
    QTest::newRow("vehicle gone") << "EvDisConnected" << QVariantList{QStringLiteral("1")}
                                  << QByteArray(SIGNAL(EvDisConnected(uchar)))
                                  << QVariantList{port1};
    const QVariantMap status{{QStringLiteral("charge_state"), 1},
                             {QStringLiteral("current1"), 15.5}};
    // Emitted with typed values, whereas the next row sends the same status as JSON text. Both
    // must be relayed as the same map.
    QTest::newRow("status map") << "EvseStatusChanged" << QVariantList{port1, status}
                                << QByteArray(SIGNAL(OutletUpdate(uchar, QVariantMap)))
                                << QVariantList{port1, status};
    QTest::newRow("status as JSON")
        << "EvseStatusChanged"
        << QVariantList{QStringLiteral("1"),
                        QStringLiteral(R"({"charge_state": 1, "current1": 15.5})")}
        << QByteArray(SIGNAL(OutletUpdate(uchar, QVariantMap))) << QVariantList{port1, status};
    QTest::newRow("meter error") << "MeterError"
                                 << QVariantList{QStringLiteral("2"), QStringLiteral("timeout")}
                                 << QByteArray(SIGNAL(MeterError(uchar, QString)))
                                 << QVariantList{port2, QStringLiteral("timeout")};
    QTest::newRow("meter detected")
        << "MeterDetected" << QVariantList{QStringLiteral("1"), QStringLiteral("1843")}
        << QByteArray(SIGNAL(MeterDetected(uchar, int))) << QVariantList{port1, 1843};
    QTest::newRow("control unit") << "OcuRevisionUpdated"
                                  << QVariantList{QStringLiteral("2"), QStringLiteral("3")}
                                  << QByteArray(SIGNAL(OcuRevisionUpdated(uchar, int)))
                                  << QVariantList{port2, 3};
    QTest::newRow("meter session")
        << "EnergyMeterSessionStateChanged"
        << QVariantList{QStringLiteral("1"), QStringLiteral("2")}
        << QByteArray(SIGNAL(
               EnergyMeterSessionStateChanged(uchar, EnergyMeterSessionTypes::EnergyMeterState)))
        << QVariantList{port1, QVariant::fromValue(EnergyMeterState::Started)};
    QTest::newRow("signed file") << "OpenChargeMeterFileReady" << QVariantList{QStringLiteral("1")}
                                 << QByteArray(SIGNAL(OpenChargeMeterFileReady(uchar)))
                                 << QVariantList{port1};
}

void TestOutletConnection::signalsAreRelayed()
{
    QFETCH(QString, daemonSignal);
    QFETCH(QVariantList, emitted);
    QFETCH(QByteArray, relay);
    QFETCH(QVariantList, expected);

    // Every connection relays every port; the receivers pick their own.
    OutletConnection second;
    QSignalSpy first(m_connection.get(), relay.constData());
    QSignalSpy other(&second, relay.constData());
    // A spy is invalid if the signature in the table doesn't exist, so a misspelt row fails here
    // instead of timing out below. The other spy uses the same text.
    QVERIFY(first.isValid());
    QVERIFY(succeeded(m_standIn->control().EmitSignal(SlaveControllerPaths::NodeManager,
                                                      SlaveControllerInterfaces::NodeManager,
                                                      daemonSignal, emitted)));
    QTRY_COMPARE(first.size(), 1);
    QTRY_COMPARE(other.size(), 1);
    QCOMPARE(first.first(), expected);
    QCOMPARE(other.first(), expected);
}

void TestOutletConnection::alarmStateComesBack()
{
    OutletConnection& c = *m_connection;
    QSignalSpy changed(&c, &OutletConnection::ActiveAlarmsChanged);
    // The counts below hold only if port 2 starts without alarms, so every alarm raised in this
    // test is cleared again at its end.
    c.SetAlarmState(2, AlarmType::EnergyMeterCommunication, true);
    c.SetAlarmState(2, AlarmType::EichrechtError, true);
    QTRY_COMPARE(changed.size(), 2);
    const QList<AlarmType> raised{AlarmType::EnergyMeterCommunication, AlarmType::EichrechtError};
    // The signal carries the full list of active alarms, not just the one that changed, and agrees
    // with what the query returns.
    QCOMPARE(changed.last().at(1).value<QList<AlarmType>>(), raised);
    QCOMPARE(c.GetActiveAlarms(2), raised);

    c.SetAlarmState(2, AlarmType::EnergyMeterCommunication, false);
    QTRY_COMPARE(changed.size(), 3);
    QCOMPARE(c.GetActiveAlarms(2), QList<AlarmType>{AlarmType::EichrechtError});
    c.SetAlarmState(2, AlarmType::EichrechtError, false);
    QTRY_COMPARE(changed.size(), 4);
    QVERIFY(c.GetActiveAlarms(2).isEmpty());
    QVERIFY(c.GetActiveAlarms(1).isEmpty());
}

// A stopping station controller tells the daemon nothing more; what it asks still answers.
void TestOutletConnection::releasedSendsNoCommands()
{
    QVERIFY(_preset(QStringLiteral("CableRating1"), 20));
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));
    // A connection of its own, because absentDaemon() still needs m_connection to send commands
    // afterwards.
    OutletConnection c;
    c.release();
    c.AssignCurrent(1, 0);
    c.PauseOutlet(1);
    c.SetProperty(1, QStringLiteral("availablecurrent"), 0.0);
    c.RenewAssignmentLease(1, 5000, 6, 1);
    c.DeAuthorizeOutlet(1);
    c.EnableOutlet(2);
    c.SetAlarmState(1, AlarmType::SessionAuthenticationNotPossible, true);
    QCOMPARE(c.GetCableRating(1), 20);
    // Gives a command that was sent after all the time to reach the log; otherwise the comparison
    // could pass too early.
    QTest::qWait(200);
    QCOMPARE(_calls(), QStringList{nm("GetCableRating(1)")});
}

void TestOutletConnection::absentDaemon()
{
    OutletConnection& c = *m_connection;
    m_standIn.reset();
    // The loss is noticed through the event loop, so it has to be waited for.
    QTRY_VERIFY(!c.isValid());

    // The five queries together must return within 3 s. One that waited for D-Bus's usual reply
    // timeout of about 25 s would break this.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(c.GetCableRating(1), 0);
    QVERIFY(c.GetActiveAlarms(1).isEmpty());
    QVERIFY(c.GetTemperature(1).isEmpty());
    QCOMPARE(c.GetPhaseSequence(1), 0);
    QVERIFY(c.GetEmPublicKey(1).isEmpty());
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

    // Lost without trace, while the queued command is retried until the daemon is back.
    c.StartOutlet(1);
    c.EnableOutlet(1);
    _startStandIn();
    QTRY_VERIFY(c.isValid());
    QTRY_COMPARE_WITH_TIMEOUT(_calls(), QStringList{nm("EnableOutlet(1)")}, 5000);
}

QTEST_GUILESS_MAIN(TestOutletConnection)
#include "tst_outletconnection.moc"
