// The station controller started from the example settings against the platform stand-ins and
// the outlet daemon on the control-unit simulator: set-up builds the station and its bus
// objects, asks for the restart of "EvseManager" and reports READY, its start-up indication
// reaches both outlets' LEDs through the outlet daemon, and its log lists the settings without
// any secret.

#include "busnames.h"
#include "exampleroot.h"
#include "measurementmanagerproxy.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
    TestBus m_bus;
    QTemporaryDir m_root;
    NotifyListener m_notify;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_ledManager;
    // The control units' line lies below the same VT_ROOT as the outlet daemon's settings.
    std::unique_ptr<ProgramRunner> m_controlUnits;
    std::unique_ptr<ProgramRunner> m_portvane;
};

void TestStationStartup::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
    QVERIFY(seedExampleRoot(m_root.path()));
    const QString etc = m_root.filePath(QStringLiteral("mnt/data/etc"));
    QFile writeOnly(etc + QStringLiteral("/writeonly.ini"));
    QVERIFY(writeOnly.open(QIODevice::WriteOnly));
    writeOnly.write("[ocpp]\nAuthorizationKey=" + Secret.toLatin1() + "\n");
    writeOnly.close();

    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
    m_ledManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager);
    QVERIFY2(m_ledManager->start(), qPrintable(m_ledManager->errorOutput()));
    m_controlUnits =
        std::make_unique<ProgramRunner>(QStringLiteral("vt-sim-ocu"), m_root.path(), &m_notify);
    m_controlUnits->start();
    QVERIFY2(m_controlUnits->waitForReady(), qPrintable(m_controlUnits->errorOutput()));
    m_portvane =
        std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), m_root.path(), &m_notify);
    m_portvane->start();
    QVERIFY2(m_portvane->waitForReady(), qPrintable(m_portvane->errorOutput()));
}

void TestStationStartup::startsFromTheExampleSettings()
{
    ProgramRunner vantrel(QStringLiteral("Vantrel"), m_root.path(), &m_notify);
    vantrel.start();
    QVERIFY2(vantrel.waitForReady(), qPrintable(vantrel.errorOutput()));
    QCOMPARE(m_notify.countReady(vantrel.pid()), 1);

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

    ProgramRunner vantrel(QStringLiteral("Vantrel"), m_root.path(), &m_notify);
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
