#include "busnames.h"
#include "interfacexml.h"
#include "shareddbustypes.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"

#include "comorvexslavecontrollermeasurementmanagerinterface.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include <cmath>

namespace {
// The members of one interface in the published order, as "method name(in)->out" and
// "signal name(args)"; properties as "property name type".
QStringList members(const QString& xml, const QString& interface)
{
    // The result keeps the order in which the parser returns the members, so a plain list
    // comparison catches a moved member as well as a changed one.
    QStringList result;
    for (const InterfaceXml::Member& member : InterfaceXml::parse(xml, interface)) {
        // A property has a single type and takes the short form. For the others the arrow appears
        // only when there is output: in "si" and out "d" give "method current(si)->d", while in
        // "sb" with no output gives "method setDisabled(sb)". Annotations match neither branch and
        // are dropped.
        if (member.kind == u"property")
            result << QStringLiteral("property %1 %2").arg(member.name, member.type);
        else if (member.kind != u"annotation")
            result << member.kind + QLatin1Char(' ') + member.name + QLatin1Char('(') +
                          member.in() + QLatin1Char(')') +
                          (member.out().isEmpty() ? QString()
                                                  : QStringLiteral("->") + member.out());
    }
    return result;
}
} // namespace

// The outlet daemon stand-in: what it publishes and how the metering service answers.
class TestSimOutletd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    // Qt Test pairs this slot with the one of the same name without _data. It fills the table
    // first, then the test runs once per row, with init() before each run.
    void publishesTheInterfaces_data();
    void publishesTheInterfaces();
    void meteringAnswers();
    void simctlSignalArguments();

private:
    // Declared outside the slots section, so Qt Test does not run these helpers as tests.
    QString introspect(const QString& path);
    int simctl(const QStringList& arguments, QString* errorText = nullptr);

    TestBus m_bus;
    StandIn m_standIn{QStringLiteral("vt-sim-outletd"), BusNames::SlaveController};
};

void TestSimOutletd::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_standIn.start(), qPrintable(m_standIn.errorOutput()));
    registerSharedDBusTypes();
}

void TestSimOutletd::init()
{
    // meteringAnswers() relies on this empty record when it looks at the first recorded call.
    QVERIFY(succeeded(m_standIn.control().ClearCalls()));
}

QString TestSimOutletd::introspect(const QString& path)
{
    const QDBusMessage reply = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        BusNames::SlaveController, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    // With no arguments in the reply, value(0) gives an invalid QVariant and the result is an
    // empty string. The failure then shows up in the comparison that uses the result.
    return reply.arguments().value(0).toString();
}

void TestSimOutletd::publishesTheInterfaces_data()
{
    // Names and types of the columns have to match the QFETCH lines of the test, and each row
    // streams its values in this same order.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QStringList>("expected");

    // The letters are D-Bus type codes: s string, i 32-bit integer, d double, b boolean, q
    // unsigned 16-bit integer, as a list of strings, a{sv} a map from string to variant. So
    // current(si)->d takes a string and an integer and returns a double.
    QTest::newRow("measurement") << SlaveControllerPaths::MeasurementManager
                                 << SlaveControllerInterfaces::MeasurementManager
                                 << QStringList{
                                        "method current(si)->d",
                                        "method voltage(si)->d",
                                        "method totalEnergy(s)->d",
                                        "method power(s)->d",
                                        "method getErrorRate(s)->d",
                                        "method info(s)->s",
                                        "method meterExists(s)->b",
                                        "method meterList()->as",
                                        "method setModbusRegister(qqq)->b",
                                        "method readModbusRegister(qq)->q",
                                        "method metervalues(s)->a{sv}",
                                        "method setDisabled(sb)",
                                    };
    // Here y is a byte, v a variant and (i) a struct holding one integer, so ya(i) is a byte
    // followed by a list of such structs. Signals stand between the methods because the position
    // of an entry is compared too; sorting the list would break the test.
    QTest::newRow("node manager") << SlaveControllerPaths::NodeManager
                                  << SlaveControllerInterfaces::NodeManager
                                  << QStringList{
                                         "property outletcontrollers i",
                                         "signal PropertyChanged(ya{sv})",
                                         "method GetProperties(y)->a{sv}",
                                         "method SetProperty(ysv)",
                                         "method GetEvseStatus(y)->a{sv}",
                                         "method GetControllerStatus(y)->a{sv}",
                                         "method LockConnector(y)",
                                         "method UnlockConnector(y)",
                                         "method PauseOutlet(y)",
                                         "method ResumeOutlet(y)",
                                         "method StopOutlet(y)",
                                         "method AuthorizeOutlet(y)",
                                         "method DeAuthorizeOutlet(y)",
                                         "method StartOutlet(y)",
                                         "method AssignCurrent(yi)",
                                         "method RenewAssignmentLease(yiii)",
                                         "method EnableOutlet(y)",
                                         "method DisableOutlet(y)",
                                         "method InvalidateOutlet(y)",
                                         "method ResetOutlet(y)",
                                         "method WakeOutlet(y)",
                                         "method GetCableRating(y)->i",
                                         "method GetContactorCycleCount(yy)->i",
                                         "method GetTemperature(y)->a{sv}",
                                         "method GetActiveAlarms(y)->a(i)",
                                         "method SetAlarmState(y(i)b)",
                                         "signal ActiveAlarmsChanged(ya(i))",
                                         "signal MeterError(ys)",
                                         "signal MeterDetected(yi)",
                                         "signal OcuRevisionUpdated(yi)",
                                         "method TriggerRCDSelfTest(y)->i",
                                         "signal EvseStatusChanged(ya{sv})",
                                         "signal EvConnected(y)",
                                         "signal EvDisConnected(y)",
                                         "signal RemoteActivation(yb)",
                                         "method Indicate(yi)",
                                         "method SetLedIntensity(y)",
                                         "method UnlockConnectorOnEVSideDisconnect(b)",
                                         "method GetPhaseSequence(y)->i",
                                         "method GetMeterHwInfo(y)->a{sv}",
                                         "method InitEnergyMeterSession(ya{sv})",
                                         "method StartEnergyMeterSession(ya{sv})",
                                         "method StopEnergyMeterSession(y)",
                                         "method AcknowledgeOpenChargeMeterFileReceived(y)",
                                         "method GetEmPublicKey(y)->s",
                                         "signal EnergyMeterSessionStateChanged(y(i))",
                                         "signal OpenChargeMeterFileReady(y)",
                                         "method GetOpenChargeMeterFile(y)->s",
                                     };
}

void TestSimOutletd::publishesTheInterfaces()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QStringList, expected);
    // The first check covers kind, name, signature and order against the table row. The second
    // compares the same interface with its file, where an empty text means no difference. A
    // mismatch in the first ends the run for this row before the second is reached.
    QCOMPARE(members(introspect(path), interface), expected);
    const QString difference = InterfaceXml::compareWithFile(introspect(path), interface);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestSimOutletd::meteringAnswers()
{
    ComOrvexSlavecontrollerMeasurementManagerInterface meters(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
        QDBusConnection::systemBus());
    // The energy is set through the control, on an interface separate from the metering one, and
    // has to come back below from both totalEnergy() and metervalues().
    QVERIFY(succeeded(m_standIn.control().SetProperty(
        SlaveControllerPaths::MeasurementManager, QStringLiteral("org.vantrel.sim.Meter"),
        QStringLiteral("TotalEnergy"), QDBusVariant(1234.5))));

    // This has to stay the first call on the proxy, since the record is checked below for
    // meterList() as its first entry. The SetProperty call above went through the control and must
    // not show up there.
    QCOMPARE(meters.meterList().value(), QStringList{QStringLiteral("modbus/2/1")});
    // value() waits for the reply and gives a default-constructed value on an error, so a failed
    // call would read as false and fail here.
    QVERIFY(meters.meterExists(QStringLiteral("modbus/2/1")).value());
    QCOMPARE(meters.totalEnergy(QStringLiteral("modbus/2/1")).value(), 1234.5);
    QCOMPARE(meters.voltage(QStringLiteral("modbus/2/1"), 2).value(), 230.0);
    QCOMPARE(meters.metervalues(QStringLiteral("modbus/2/1")).value().value("total_energy"),
             QVariant(1234.5));
    // What the daemon answers for a path it does not know.
    QVERIFY(!meters.meterExists(QStringLiteral("modbus/1/5")).value());
    QCOMPARE(meters.info(QStringLiteral("modbus/1/5")).value(), QStringLiteral("N/A"));
    QCOMPARE(meters.current(QStringLiteral("modbus/1/5"), 1).value(), 0.0);
    // NaN is unequal even to itself, hence std::isnan instead of a comparison with an expected
    // number.
    QVERIFY(std::isnan(meters.getErrorRate(QStringLiteral("modbus/1/5")).value()));
    QVERIFY(meters.metervalues(QStringLiteral("modbus/1/5")).value().isEmpty());
    // The reply carries no value, but waiting for it means the daemon has answered the call before
    // the record is read.
    meters.setDisabled(QStringLiteral("modbus/2/1"), true).waitForFinished();

    QDBusPendingReply<QStringList> calls = m_standIn.control().Calls();
    calls.waitForFinished();
    // The two ends of the record are compared, so queries can be added in between without touching
    // the expected texts. In a recorded call strings stand in quotes and booleans are bare.
    QCOMPARE(calls.value().first(),
             QStringLiteral("com.orvex.slavecontroller.MeasurementManager.meterList()"));
    QCOMPARE(
        calls.value().last(),
        QStringLiteral(
            R"(com.orvex.slavecontroller.MeasurementManager.setDisabled("modbus/2/1", true))"));
}

// Puts --service before the caller's arguments so that simctl addresses this daemon. Standard
// error is handed over when errorText is given and replaces what the string held before.
int TestSimOutletd::simctl(const QStringList& arguments, QString* errorText)
{
    QProcess process;
    process.start(TestPaths::program(QStringLiteral("simctl")),
                  QStringList{QStringLiteral("--service"), BusNames::SlaveController} + arguments);
    // No event loop runs here, so this wait is also where the output is collected and the exit is
    // noticed. A process still running after five seconds is killed when the QProcess goes out of
    // scope.
    process.waitForFinished(5000);
    if (errorText)
        *errorText = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
}

void TestSimOutletd::simctlSignalArguments()
{
    const QStringList target{QStringLiteral("emit"), SlaveControllerPaths::NodeManager,
                             SlaveControllerInterfaces::NodeManager};
    // simctl gets plain text and has to build the declared types from it. For
    // ActiveAlarmsChanged(ya(i)) "1" becomes the byte and "2,4" a list of two structs; a JSON
    // object becomes the a{sv} map, and a bare "2" the struct (i). The exit code is what is
    // checked, not the arrival of the signal.
    QCOMPARE(simctl(target + QStringList{"ActiveAlarmsChanged", "1", "2,4"}), 0);
    QCOMPARE(simctl(target + QStringList{"EvseStatusChanged", "2", R"({"charge_state": 1})"}), 0);
    QCOMPARE(simctl(target + QStringList{"EnergyMeterSessionStateChanged", "1", "2"}), 0);
    QString error;
    // One bad element spoils the whole list: 2 would convert, fuse does not, so simctl exits with
    // 1 and names the type it wanted.
    QCOMPARE(simctl(target + QStringList{"ActiveAlarmsChanged", "1", "2,fuse"}, &error), 1);
    QVERIFY2(error.contains(QLatin1String("QList<Alarms::AlarmType>")), qPrintable(error));
    // [1] is valid JSON but an array, while a{sv} needs an object with keys.
    QCOMPARE(simctl(target + QStringList{"EvseStatusChanged", "1", "[1]"}, &error), 1);
    QVERIFY2(error.contains(QLatin1String("QVariantMap")), qPrintable(error));
}

// Provides a main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSimOutletd)
#include "tst_simoutletd.moc"
