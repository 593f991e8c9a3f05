// The station controller started from the example settings against the platform stand-ins and
// the outlet daemon on the control-unit simulator: set-up builds the station and its bus
// objects, asks for the restart of "EvseManager" and reports READY, its start-up indication
// reaches both outlets' LEDs through the outlet daemon, and its log lists the settings without
// any secret.

#include "busnames.h"
#include "measurementmanagerproxy.h"
#include "stationrun.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {
const QString Secret = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");

QString introspect(const QString& path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
}

QStringList callsOf(StandIn& standIn)
{
    QDBusPendingReply<QStringList> calls = standIn.control().Calls();
    calls.waitForFinished();
    return calls.value();
}
} // namespace

class TestStationStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void startsFromTheExampleSettings();
    void meterQueriesReachTheOutletDaemon();

private:
    StationRun m_station;
    std::unique_ptr<StandIn>& m_sysManager = m_station.standIn(QStringLiteral("vt-sim-sysmanager"));
    std::unique_ptr<StandIn>& m_ledManager = m_station.standIn(QStringLiteral("vt-sim-ledmanager"));
    std::unique_ptr<ProgramRunner>& m_portvane = m_station.program(QStringLiteral("Portvane"));
};

void TestStationStartup::initTestCase()
{
    // Portvane on the control-unit simulator; each case starts Vantrel itself.
    StationRun::Options options;
    options.rfidReader = false;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    const QString etc = m_station.etc();
    QFile writeOnly(etc + QStringLiteral("/writeonly.ini"));
    QVERIFY(writeOnly.open(QIODevice::WriteOnly));
    writeOnly.write("[ocpp]\nAuthorizationKey=" + Secret.toLatin1() + "\n");
    writeOnly.close();

    QVERIFY2(m_station.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
}

void TestStationStartup::startsFromTheExampleSettings()
{
    ProgramRunner vantrel(QStringLiteral("Vantrel"), m_station.root(), &m_station.notify());
    vantrel.start();
    QVERIFY2(vantrel.waitForReady(), qPrintable(vantrel.errorOutput()));
    QCOMPARE(m_station.notify().countReady(vantrel.pid()), 1);

    const struct {
        const char* path;
        const char* interface;
    } Objects[] = {
        {"/ConfigurationManager", "com.halvern.stationcore.ConfigurationManager"},
        {"/AlarmManager", "com.orvex.stationcore.AlarmManager"},
        {"/com/orvex/vantrel/Backend", "com.orvex.vantrel.backend"},
    };
    for (const auto& object : Objects) {
        const QString xml = introspect(QString::fromLatin1(object.path));
        QVERIFY2(xml.contains(
                     QStringLiteral("<interface name=\"%1\"").arg(QLatin1String(object.interface))),
                 object.path);
    }
    // No central system is configured: the station runs with the null backend, unregistered.
    QDBusInterface backend(BusNames::StationCore, QStringLiteral("/com/orvex/vantrel/Backend"),
                           QStringLiteral("com.orvex.vantrel.backend"),
                           QDBusConnection::systemBus());
    QCOMPARE(backend.property("ConnectedToBackend"), QVariant(false));
    QDBusInterface configuration(BusNames::StationCore, QStringLiteral("/ConfigurationManager"),
                                 QStringLiteral("com.halvern.stationcore.ConfigurationManager"),
                                 QDBusConnection::systemBus());
    QCOMPARE(configuration.call(QStringLiteral("numOutlets")).arguments().value(0), QVariant(2));

    QTRY_VERIFY(
        callsOf(*m_sysManager)
            .contains(QStringLiteral("com.orvex.Management.RestartService(\"EvseManager\")")));
    // Indication 5 of the whole station is the LED manager's indication 4 on every outlet.
    QTRY_VERIFY(callsOf(*m_ledManager)
                    .contains(QStringLiteral("com.halvern.ledmanager.indicateOutlet(1, 4)")));
    QTRY_VERIFY(callsOf(*m_ledManager)
                    .contains(QStringLiteral("com.halvern.ledmanager.indicateOutlet(2, 4)")));

    const QStringList lines = vantrel.errorLines();
    QVERIFY(lines.contains(QStringLiteral("<3>[default] NullBackend::NullBackend(QObject*)")));
    QVERIFY(lines.contains(QStringLiteral(
        "<7>[config] applySettings \"NumberOfConnectors\" = \"2\" AKA \"outlet/size\" P RO")));
    QVERIFY(lines.contains(
        QStringLiteral("<7>[config] applySettings \"AuthorizationKey\" has been set")));
    QVERIFY(lines.filter(Secret).isEmpty());
}

// The meter client against the real outlet daemon: its answers of defaults are values, and
// without it the meter settings are empty, with the warning that says why.
void TestStationStartup::meterQueriesReachTheOutletDaemon()
{
    MeasurementManagerProxy meters(BusNames::SlaveController,
                                   SlaveControllerPaths::MeasurementManager,
                                   QDBusConnection::systemBus());
    QDBusPendingReply<QStringList> listed = meters.meterList();
    listed.waitForFinished();
    QVERIFY2(!listed.isError(), qPrintable(listed.error().message()));
    QDBusPendingReply<double> unknown = meters.totalEnergy(QStringLiteral("modbus/9/99"));
    unknown.waitForFinished();
    QVERIFY2(!unknown.isError(), qPrintable(unknown.error().message()));
    QCOMPARE(unknown.value(), 0.0);

    ProgramRunner vantrel(QStringLiteral("Vantrel"), m_station.root(), &m_station.notify());
    vantrel.start();
    QVERIFY2(vantrel.waitForReady(), qPrintable(vantrel.errorOutput()));
    QDBusInterface configuration(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                                 StationCoreInterfaces::ConfigurationManager,
                                 QDBusConnection::systemBus());
    const auto read = [&configuration](const char* key) {
        const QDBusReply<QString> reply =
            configuration.call(QStringLiteral("valueString"), QString::fromLatin1(key));
        return reply.isValid() ? reply.value() : QStringLiteral("<error>");
    };
    QCOMPARE(read("knhome/meter_totalenergy"), QString());
    // The home meter is not among the outlet daemon's, so it is not asked for.
    QTest::qWait(300);
    QVERIFY(!vantrel.errorOutput().contains(QStringLiteral("modbusMeters Invalid qdbus reply")));

    m_portvane->stop();
    QCOMPARE(read("knhome/meter_totalenergy"), QString());
    QCOMPARE(read("outlet/1/meter_serialno"), QString());
    QTRY_VERIFY(
        vantrel.errorOutput().contains(QStringLiteral("modbusMeters Invalid qdbus reply: ")));
}

QTEST_GUILESS_MAIN(TestStationStartup)
#include "tst_stationstartup.moc"
