// The station controller started from the example settings against the platform stand-ins:
// set-up builds the station and its bus objects, asks for the restart of "EvseManager" and
// reports READY, and its log lists the settings without any secret.

#include "busnames.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString Secret = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");

bool copyInto(const QString& from, const QString& folder)
{
    const QString target = folder + QLatin1Char('/') + QFileInfo(from).fileName();
    return QDir().mkpath(folder) && QFile::copy(from, target);
}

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

private:
    TestBus m_bus;
    QTemporaryDir m_root;
    NotifyListener m_notify;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_outletd;
};

void TestStationStartup::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
    const QString etc = m_root.filePath(QStringLiteral("mnt/data/etc"));
    const QDir examples(TestPaths::source(QStringLiteral("dist/examples/etc")));
    for (const QString& name : examples.entryList(QDir::Files))
        QVERIFY(copyInto(examples.filePath(name), etc));
    QVERIFY(copyInto(TestPaths::source(QStringLiteral("dist/examples/var/tmp/platform.conf")),
                     m_root.filePath(QStringLiteral("var/tmp"))));
    QFile writeOnly(etc + QStringLiteral("/writeonly.ini"));
    QVERIFY(writeOnly.open(QIODevice::WriteOnly));
    writeOnly.write("[ocpp]\nAuthorizationKey=" + Secret.toLatin1() + "\n");
    writeOnly.close();

    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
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
    QTRY_VERIFY(!callsOf(*m_outletd).filter(QStringLiteral("Indicate(0, 5)")).isEmpty());

    const QStringList lines = vantrel.errorLines();
    QVERIFY(lines.contains(QStringLiteral("<3>[default] NullBackend::NullBackend(QObject*)")));
    QVERIFY(lines.contains(QStringLiteral(
        "<7>[config] applySettings \"NumberOfConnectors\" = \"2\" AKA \"outlet/size\" P RO")));
    QVERIFY(lines.contains(
        QStringLiteral("<7>[config] applySettings \"AuthorizationKey\" has been set")));
    QVERIFY(lines.filter(Secret).isEmpty());
}

QTEST_GUILESS_MAIN(TestStationStartup)
#include "tst_stationstartup.moc"
