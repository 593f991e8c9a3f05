/*
 * Runs the measurement service and its system manager inside the test process and questions them
 * over D-Bus as a client would. initTestCase writes the settings, installs the meter factories,
 * sets up the system and starts the line readers, in that order. The later tests share these
 * objects and one captured log, which they clear before the steps whose lines they compare. Most
 * calls use the connection that also carries the service; the register test opens a second one.
 * The last test builds another system beside the first and depends on the first still holding its
 * object path.
 */
#include "busnames.h"
#include "capturedlog.h"
#include "interfacexml.h"
#include "meteringstartup.h"
#include "modbusmanager.h"
#include "settingsfixture.h"
#include "systemmanager.h"
#include "testbus.h"
#include "testpaths.h"
#include "testunits.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QFile>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// A Modbus TCP meter as the manager would get it from its driver.
class TcpTestMeter : public NullMeter {
    Q_OBJECT
public:
    // Differs from the texts of the polled meter and the placeholder, so an answer to info shows
    // which kind of meter a path led to.
    QString info() const override { return QStringLiteral("TCP:test"); }
    EnergyMeterType meterType() const override { return EnergyMeterType::ModbusTcpMeter; }
};

} // namespace

// The measurement service in-process, on a private bus: its wire form, its answers by path,
// its lists, the meters it can disable and raw register access without a line.
class TestMeasurementManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wireForm();
    void pathWithoutMeter_data();
    void pathWithoutMeter();
    void meterAnswers();
    void placeholderValues();
    void meterListAndExistence();
    void setDisabledTakesOnlyRtuMeters();
    void registersWithoutLine();
    void setupFailsWithoutService();

private:
    QDBusMessage call(const QString& method, const QVariantList& arguments = {});

    // Members are destroyed from last to first, so the bus and the settings files outlive the
    // system that uses them.
    TestBus m_bus;
    std::unique_ptr<SettingsFixture> m_files;
    std::unique_ptr<SystemManager> m_system;
    std::unique_ptr<MeteringStartup> m_metering;
    std::unique_ptr<CapturedLog> m_log;
};

void TestMeasurementManager::initTestCase()
{
    // Comes before anything that touches systemBus(), since the service is registered on that
    // connection.
    QVERIFY(m_bus.start());
    m_files = std::make_unique<SettingsFixture>();
    // Two outlet meters, a feedback meter on each line (one without a driver) and a TCP
    // meter, all named by the site's tree.
    QVERIFY(m_files->writeVantrelIni("[General]\nlocalcontroller=1\n"));
    // The two outlets carry different meter types, 2 and 4, yet both end up on the internal line,
    // as modbus/2/1 and modbus/2/2.
    QVERIFY(m_files->writePlatformIni("[outlet]\nsize=2\n1\\energymeter=2\n2\\energymeter=4\n"));
    QVERIFY(m_files->writePlatformConf("hw_rev=A\n"));
    QVERIFY(m_files->write(QStringLiteral("/mnt/data/etc/kirnet.ini"),
                           "[fuse]\nmeter=modbus/1/5\n[grid]\nmeter=modbus/1/6\n"
                           "[hall]\nmeter=modbus/192.168.1.50\n"));

    // Address 6 gets no driver, which gives placeholderValues a configured path that answers from
    // the placeholder. Both factories have to be in place before setup() builds the meters.
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) {
        return path.address == 6 ? nullptr : new PolledMeter(path.address, type, 60000);
    });
    ModbusManager::setTcpMeterFactory([](const QString&, quint16) { return new TcpTestMeter; });

    m_system = std::make_unique<SystemManager>(std::make_shared<ConfigurationManager>());
    // The global is a plain pointer; m_system keeps ownership.
    SystemManager::setGlobal(m_system.get());
    m_metering = std::make_unique<MeteringStartup>();
    // Has to precede setup(), during which the measurement object is registered on the bus.
    m_system->setMeteringServices(m_metering.get());
    QVERIFY(m_system->setup());
    // As the daemon's start-up ends; no line is there to poll. Each reader announces itself
    // once, out of step with the tests and in whichever order their threads get to it.
    m_log = std::make_unique<CapturedLog>();
    m_metering->startModbusChannels();
    // Both announcements are awaited before a test runs, because a late one would land in a log
    // that is compared line by line.
    QVERIFY(m_log->waitFor(QStringLiteral("[modbus] process 1")));
    QVERIFY(m_log->waitFor(QStringLiteral("[modbus] process 2")));
}

void TestMeasurementManager::cleanupTestCase()
{
    m_log.reset();
    // Gives back the bus name; the system and metering objects live on until the test object
    // itself is destroyed.
    QDBusConnection::systemBus().unregisterService(BusNames::SlaveController);
}

// Sends a blocking call over the connection that also carries the service, so it suits methods
// whose answer is ready when they return. Methods that reply later need the separate client of
// registersWithoutLine.
QDBusMessage TestMeasurementManager::call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
        SlaveControllerInterfaces::MeasurementManager, method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message, QDBus::BlockWithGui);
}

void TestMeasurementManager::wireForm()
{
    // Asks through the standard introspection interface, so what gets compared is the interface
    // the bus really offers.
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(introspect, QDBus::BlockWithGui);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The stand-in of the tests elsewhere is built from the same description.
    const QString interface = SlaveControllerInterfaces::MeasurementManager;
    // Pins the number of parsed entries first, so that a description that parses to nothing cannot
    // pass as a match.
    QCOMPARE(InterfaceXml::parse(InterfaceXml::described(interface), interface).size(), 12);
    const QString difference =
        InterfaceXml::compareWithFile(reply.arguments().value(0).toString(), interface);
    // The comparison returns its findings as text: empty means equal, anything else becomes the
    // failure message.
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMeasurementManager::pathWithoutMeter_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    // An invalid QVariant here stands for a reply without arguments, as setDisabled gives.
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QStringList>("logged");

    const QString path = QStringLiteral("foo/1");
    const QString parser = QStringLiteral("<3>[default] static EnergyMeter* "
                                          "EnergyMeter::getMeterForPath(const QString&) Unknown "
                                          "path:  \"foo/1\"");
    // Besides the parser's error, current logs one of its own, while voltage, totalEnergy and
    // power leave it at the parser's line.
    QTest::newRow("current") << "current" << QVariantList{path, 1} << QVariant(0.0)
                             << QStringList{parser, QStringLiteral("<3>[measurement.manager] "
                                                                   "current Incorrect path: "
                                                                   "\"foo/1\"")};
    QTest::newRow("voltage") << "voltage" << QVariantList{path, 1} << QVariant(0.0)
                             << QStringList{parser};
    QTest::newRow("totalEnergy") << "totalEnergy" << QVariantList{path} << QVariant(0.0)
                                 << QStringList{parser};
    QTest::newRow("power") << "power" << QVariantList{path} << QVariant(0.0) << QStringList{parser};
    // The error rate is NaN for an unknown path, where the readings above answer 0.0.
    QTest::newRow("getErrorRate") << "getErrorRate" << QVariantList{path}
                                  << QVariant(std::numeric_limits<double>::quiet_NaN())
                                  << QStringList{parser};
    // An unknown path gives the bare N/A; a configured meter without a driver gives NULL:N/A
    // instead, as placeholderValues shows.
    QTest::newRow("info") << "info" << QVariantList{path} << QVariant(QStringLiteral("N/A"))
                          << QStringList{parser};
    QTest::newRow("metervalues")
        << "metervalues" << QVariantList{path} << QVariant(QVariantMap())
        << QStringList{parser, QStringLiteral("<3>[measurement.manager] metervalues Failed to "
                                              "find meter at path: \"foo/1\"")};
    QTest::newRow("setDisabled")
        << "setDisabled" << QVariantList{path, true} << QVariant()
        << QStringList{parser, QStringLiteral("<3>[measurement.manager] setDisabled Incorrect "
                                              "path: \"foo/1\"")};
    // A configured address that holds no meter: the line's warning in place of the parser's.
    QTest::newRow("control unit's address")
        << "metervalues" << QVariantList{QStringLiteral("modbus/2/81")} << QVariant(QVariantMap())
        << QStringList{QStringLiteral("<4>[modbus] getMeter Failed to get requested Modbus meter "
                                      "at:  81 @ \"/dev/ttyModbusOcu\""),
                       QStringLiteral("<3>[measurement.manager] metervalues Failed to find meter "
                                      "at path: \"modbus/2/81\"")};
}

void TestMeasurementManager::pathWithoutMeter()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariant, answer);
    QFETCH(QStringList, logged);

    // The log is shared by the whole run, so it is emptied to leave just the lines of this call.
    m_log->clear();
    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    if (!answer.isValid()) {
        QVERIFY(reply.arguments().isEmpty());
    } else if (answer.metaType() == QMetaType::fromType<QVariantMap>()) {
        // QtDBus delivers a map wrapped in a QDBusArgument, so it has to be unpacked before it can
        // be compared.
        QCOMPARE(qdbus_cast<QVariantMap>(reply.arguments().value(0)), QVariantMap());
    } else if (answer.metaType() == QMetaType::fromType<double>() &&
               std::isnan(answer.toDouble())) {
        // NaN is unequal even to itself, so it is tested for rather than compared.
        QVERIFY(std::isnan(reply.arguments().value(0).toDouble()));
    } else {
        QCOMPARE(reply.arguments().value(0), answer);
    }
    QCOMPARE(m_log->lines(), logged);
}

void TestMeasurementManager::meterAnswers()
{
    QCOMPARE(call(QStringLiteral("info"), {QStringLiteral("modbus/2/1")}).arguments().value(0),
             QVariant(QStringLiteral("TEST:polled")));
    QCOMPARE(
        call(QStringLiteral("info"), {QStringLiteral("modbus/192.168.1.50")}).arguments().value(0),
        QVariant(QStringLiteral("TCP:test")));
    // What the meter knows, NaN included, and NaN for a phase it does not have.
    QVERIFY(std::isnan(call(QStringLiteral("current"), {QStringLiteral("modbus/2/1"), 1})
                           .arguments()
                           .value(0)
                           .toDouble()));
    // Phase 4 of an existing meter gives NaN, whereas a path without a meter gives 0.0.
    QVERIFY(std::isnan(call(QStringLiteral("voltage"), {QStringLiteral("modbus/2/2"), 4})
                           .arguments()
                           .value(0)
                           .toDouble()));
}

void TestMeasurementManager::placeholderValues()
{
    // The feedback meter at 6 has no driver: its path answers like a meter not read yet.
    const QDBusMessage reply = call(QStringLiteral("metervalues"), {QStringLiteral("modbus/1/6")});
    const QVariantMap values = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    QStringList doubles{QStringLiteral("total_energy"),   QStringLiteral("total_energy_exported"),
                        QStringLiteral("session_energy"), QStringLiteral("session_energy_exported"),
                        QStringLiteral("power"),          QStringLiteral("frequency")};
    for (int phase = 1; phase <= 3; ++phase) {
        doubles << QStringLiteral("current%1").arg(phase) << QStringLiteral("voltage%1").arg(phase)
                << QStringLiteral("power_factor%1").arg(phase);
    }
    // Six fixed names and three for each of three phases make 6 + 9 = 15 doubles. The three
    // entries checked after the loop bring the map to 18.
    QCOMPARE(values.size(), doubles.size() + 3);
    for (const QString& key : doubles) {
        // Checking the type also catches a missing key, for which value() returns an invalid
        // QVariant.
        QCOMPARE(values.value(key).metaType(), QMetaType::fromType<double>());
        QVERIFY2(std::isnan(values.value(key).toDouble()), qPrintable(key));
    }
    // The type is checked as well as the presence, because clients see it on the bus.
    QCOMPARE(values.value(QStringLiteral("last_update")).metaType(), QMetaType::fromType<uint>());
    QCOMPARE(values.value(QStringLiteral("energymeter_status")), QVariant(-1));
    QCOMPARE(values.value(QStringLiteral("status")), QVariant(QStringLiteral("NotFound")));
    QCOMPARE(call(QStringLiteral("info"), {QStringLiteral("modbus/1/6")}).arguments().value(0),
             QVariant(QStringLiteral("NULL:N/A")));
}

void TestMeasurementManager::meterListAndExistence()
{
    // The order counts: the outlet meters come first, then the fuse, grid and hall meters.
    // modbus/1/6 is listed although it has no driver.
    const QStringList listed{QStringLiteral("modbus/2/1"), QStringLiteral("modbus/2/2"),
                             QStringLiteral("modbus/1/5"), QStringLiteral("modbus/1/6"),
                             QStringLiteral("modbus/192.168.1.50")};
    QCOMPARE(call(QStringLiteral("meterList")).arguments().value(0).toStringList(), listed);
    for (const QString& path : listed)
        QVERIFY2(call(QStringLiteral("meterExists"), {path}).arguments().value(0).toBool(),
                 qPrintable(path));
    // Not configured as a meter, on the other line, or a control unit.
    for (const QString& path : {QStringLiteral("modbus/2/5"), QStringLiteral("modbus/1/1"),
                                QStringLiteral("modbus/2/81"), QStringLiteral("modbus/1/222")}) {
        QVERIFY2(!call(QStringLiteral("meterExists"), {path}).arguments().value(0).toBool(),
                 qPrintable(path));
    }
}

void TestMeasurementManager::setDisabledTakesOnlyRtuMeters()
{
    // The service runs in this process, so the path leads to the very objects it works on, and
    // their state can be read directly. The cast gives null for another kind of meter, which the
    // check below catches.
    auto* first = dynamic_cast<PolledMeter*>(EnergyMeter::getMeterForPath("modbus/2/1"));
    auto* second = dynamic_cast<PolledMeter*>(EnergyMeter::getMeterForPath("modbus/2/2"));
    QVERIFY(first && second);
    m_log->clear();
    for (const QString& path :
         {QStringLiteral("modbus/2/1"), QStringLiteral("modbus/2/2"),
          QStringLiteral("modbus/192.168.1.50"), QStringLiteral("modbus/1/6")}) {
        // The TCP meter and the placeholder get an ordinary reply too, and the empty log
        // afterwards shows that they are passed over without a message.
        QCOMPARE(call(QStringLiteral("setDisabled"), {path, true}).type(),
                 QDBusMessage::ReplyMessage);
    }
    QVERIFY(first->isDisabled());
    QVERIFY(second->isDisabled());
    QCOMPARE(m_log->lines(), QStringList());
    // Both meters are enabled again because the later tests share them.
    call(QStringLiteral("setDisabled"), {QStringLiteral("modbus/2/1"), false});
    QVERIFY(!first->isDisabled());
    call(QStringLiteral("setDisabled"), {QStringLiteral("modbus/2/2"), false});
}

void TestMeasurementManager::registersWithoutLine()
{
    // The internal line has units but its device is missing. The answers come later, as the
    // line serves them: from a client of its own, since a call to an object on the same
    // connection cannot wait for a later reply.
    QDBusConnection client =
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("register client"));
    // The service lives in this thread, so the call is sent without blocking and qWaitFor runs the
    // event loop until the reply arrives, for at most ten seconds. A plain blocking call would
    // keep the service from answering.
    const auto remoteCall = [&client](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
            SlaveControllerInterfaces::MeasurementManager, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = client.asyncCall(message);
        QTest::qWaitFor([&] { return pending.isFinished(); }, 10000);
        return pending.reply();
    };
    m_log->clear();
    // The casts fix the type sent on the bus; a plain int would travel as a different one. A read
    // that cannot reach the line answers 0 as a ushort, not with an error reply.
    QCOMPARE(remoteCall(QStringLiteral("readModbusRegister"),
                        {QVariant::fromValue(ushort(81)), QVariant::fromValue(ushort(3))})
                 .arguments()
                 .value(0),
             QVariant::fromValue(ushort(0)));
    // A write that cannot reach the line answers false in an ordinary reply.
    QCOMPARE(remoteCall(QStringLiteral("setModbusRegister"),
                        {QVariant::fromValue(ushort(81)), QVariant::fromValue(ushort(3)),
                         QVariant::fromValue(ushort(1))})
                 .arguments()
                 .value(0),
             QVariant(false));
    // Takes the name off Qt's list; the connection itself closes once client goes out of scope.
    QDBusConnection::disconnectFromBus(QStringLiteral("register client"));
    QCOMPARE(m_log->lines(),
             QStringList({QStringLiteral("<4>[modbus] readRegister context not valid!"),
                          QStringLiteral("<4>[modbus] setRegister context not valid!")}));
}

void TestMeasurementManager::setupFailsWithoutService()
{
    // Another object already holds the path on this connection.
    SystemManager system(std::make_shared<ConfigurationManager>());
    MeteringStartup metering;
    system.setMeteringServices(&metering);
    m_log->clear();
    QVERIFY(!system.setup());
    // Looks for this one line instead of comparing the whole log, so other messages from setup()
    // do not matter.
    QVERIFY(m_log->lines().contains(QStringLiteral(
        "<3>[config] setup Failed to register D-Bus object at /MeasurementManager")));
}

// No display is needed, but the event loop of the QCoreApplication is, for the bus traffic and the
// waits.
QTEST_GUILESS_MAIN(TestMeasurementManager)
#include "tst_measurementmanager.moc"
