/*
 * Writes small INI files, builds a ConfigurationManager on them and checks what SystemManager and
 * Portvane derive from it. The Modbus and ISO 15118 tests are table-driven: a row holds the text
 * of the station file, the platform file or both, and the expected list, in some cases with log
 * lines. The last two tests run setup() against a bus started once for the whole class. They use
 * the same bus name, so each has to leave it free when it ends.
 */
#include "busnames.h"
#include "configurationmanager.h"
#include "embeddedstation.h"
#include "loggedlines.h"
#include "portvane.h"
#include "settingsfixture.h"
#include "systemmanager.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(QList<RequiredModbusMeter>)
Q_DECLARE_METATYPE(QList<SeccLinkParameters>)

namespace QTest {
// QCOMPARE finds this specialisation for its failure message; it has to be declared before the
// first comparison of such lists.
template <> char* toString(const QList<RequiredModbusMeter>& meters)
{
    QStringList parts;
    for (const RequiredModbusMeter& meter : meters)
        parts
            << QStringLiteral("%1 type %2").arg(meter.first.toPathString()).arg(int(meter.second));
    // QTest releases the returned text with delete[], so it has to be a copy made by qstrdup() and
    // not a pointer into the temporary byte array.
    return qstrdup(qPrintable(parts.join(QStringLiteral(", "))));
}
template <> char* toString(const QList<SeccLinkParameters>& links)
{
    QStringList parts;
    for (const SeccLinkParameters& link : links) {
        parts << QStringLiteral("port %1 %2 %3V %4A..%5A %6Hz")
                     .arg(link.port)
                     .arg(link.evseId)
                     .arg(link.nominalVoltage)
                     .arg(link.minCurrent)
                     .arg(link.maxCurrent)
                     .arg(link.nominalFrequency);
    }
    return qstrdup(qPrintable(parts.join(QStringLiteral(", "))));
}
} // namespace QTest

// The system manager in-process: the Modbus units it asks for, the ISO 15118 ports, its
// look-ups and its claim of the bus name.
class TestSystemManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void requiredModbusOcuUnits_data();
    void requiredModbusOcuUnits();
    void requiredModbusMeters_data();
    void requiredModbusMeters();
    void iso15118Links_data();
    void iso15118Links();
    void stationBeforeSetup();
    void setupClaimsBusName();
    void setupFailsWhenNameTaken();

private:
    std::shared_ptr<ConfigurationManager> configure(const QByteArray& station,
                                                    const QByteArray& platform);

    TestBus m_bus;
    // Optional, so that init() can replace the fixture; it is empty until init() has run, and
    // configure() relies on it being set.
    std::optional<SettingsFixture> m_files;
};

void TestSystemManager::initTestCase()
{
    // The bus has to run before the first call of QDBusConnection::systemBus(), because Qt opens
    // that connection once and keeps it. If this fails, QTest runs none of the tests.
    QVERIFY(m_bus.start());
}

void TestSystemManager::init()
{
    // init() runs before every data row. emplace() destroys the previous fixture before it builds
    // the next, so two never exist together.
    m_files.emplace();
}

std::shared_ptr<ConfigurationManager> TestSystemManager::configure(const QByteArray& station,
                                                                   const QByteArray& platform)
{
    // Rows start inside [General], whose keys are read without a group name, and may open a group
    // of their own: "[outlet]\nsize=1" becomes outlet/size. A backslash in a key stands for a
    // slash, so 1\energymeter is outlet/1/energymeter. The files are complete before the
    // ConfigurationManager is made.
    m_files->writeVantrelIni("[General]\n" + station + "\n");
    m_files->writePlatformIni("[General]\n" + platform + "\n");
    m_files->writePlatformConf("");
    return std::make_shared<ConfigurationManager>();
}

void TestSystemManager::requiredModbusOcuUnits_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QList<int>>("addresses");
    // Outlet n has unit address 80 + n, so two outlets give 81 and 82. An empty platform file
    // leaves the size at its default of 2.
    QTest::newRow("two outlets, by default") << QByteArray() << QList<int>{81, 82};
    QTest::newRow("one outlet") << QByteArray("[outlet]\nsize=1") << QList<int>{81};
    QTest::newRow("no outlet") << QByteArray("[outlet]\nsize=0") << QList<int>{};
    // A negative size must act like 0 and give an empty list.
    QTest::newRow("negative") << QByteArray("[outlet]\nsize=-3") << QList<int>{};
    // Unit addresses end at 247, however many outlets are configured.
    QList<int> all;
    for (int address = 81; address <= 247; ++address)
        all << address;
    // The list stops at 247 - 81 + 1 = 167 units, and the logged total is expected to be that
    // number and not the configured size.
    QTest::newRow("absurd") << QByteArray("[outlet]\nsize=2000000000") << all;
}

void TestSystemManager::requiredModbusOcuUnits()
{
    QFETCH(QByteArray, platform);
    QFETCH(QList<int>, addresses);
    SystemManager manager(configure({}, platform));
    // Capturing starts after the manager is built, so messages from loading the configuration do
    // not count.
    LoggedLines log;
    const QList<ModbusPath> units = manager.requiredModbusOcuUnits();
    QList<int> found;
    for (const ModbusPath& unit : units) {
        QCOMPARE(unit.channel, 0);
        found << unit.address;
    }
    QCOMPARE(found, addresses);
    QCOMPARE(
        log.lines(),
        QStringList{QStringLiteral("<6>[config] requiredModbusOcuUnits %1 total required ocu units")
                        .arg(addresses.size())});
}

void TestSystemManager::requiredModbusMeters_data()
{
    QTest::addColumn<QByteArray>("station");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QList<RequiredModbusMeter>>("expected");
    QTest::addColumn<QStringList>("logged");
    // The cast is needed because braces reject the narrowing from int to the 8-bit address.
    const auto meter = [](int channel, int address, EnergyMeterType type) {
        return RequiredModbusMeter{{channel, quint8(address)}, type};
    };
    const auto invalid = [](int type, int port) {
        return QStringLiteral("<4>[config] requiredModbusMeters Invalid meter type %1 for outlet "
                              "%2 , skipping...")
            .arg(type)
            .arg(port);
    };
    const auto total = [](int count) {
        return QStringLiteral("<6>[config] requiredModbusMeters %1 total required modbus meters")
            .arg(count);
    };
    // Without an entry an outlet's meter type is -1. Each such outlet is skipped with a warning,
    // and the total is still logged.
    QTest::newRow("no meters configured")
        << QByteArray() << QByteArray() << QList<RequiredModbusMeter>{}
        << QStringList{invalid(-1, 1), invalid(-1, 2), total(0)};
    // Type 3 is a known meter type but not one on Modbus, so it is skipped just like -1.
    QTest::newRow("control unit and none")
        << QByteArray() << QByteArray("[outlet]\n1\\energymeter=3\n2\\energymeter=-1")
        << QList<RequiredModbusMeter>{} << QStringList{invalid(3, 1), invalid(-1, 2), total(0)};
    // Outlet meters sit on channel 0 with the outlet number as address; types 2 and 4 are the ones
    // accepted here.
    QTest::newRow("two modbus meters")
        << QByteArray() << QByteArray("[outlet]\n1\\energymeter=2\n2\\energymeter=4")
        << QList<RequiredModbusMeter>{meter(0, 1, EnergyMeterType::ModbusMeter),
                                      meter(0, 2, EnergyMeterType::ModbusMeterAlternate)}
        << QStringList{total(2)};
    // The "x" of outlet 2 is a tripwire: converting it to a meter type would log an extra line and
    // fail the row.
    QTest::newRow("one outlet reads only its own")
        << QByteArray() << QByteArray("[outlet]\nsize=1\n1\\energymeter=2\n2\\energymeter=x")
        << QList<RequiredModbusMeter>{meter(0, 1, EnergyMeterType::ModbusMeter)}
        << QStringList{total(1)};
    // localcontroller=2 asks for a home meter, at channel 1, address 222. KNHomeMeterType defaults
    // to "modbus", and size 0 keeps outlet meters out of the list.
    QTest::newRow("home meter on modbus")
        << QByteArray("localcontroller=2") << QByteArray("[outlet]\nsize=0")
        << QList<RequiredModbusMeter>{meter(1, 222, EnergyMeterType::ModbusMeter)}
        << QStringList{total(1)};
    // With "knair" the home meter is not on Modbus and is left out without a warning.
    QTest::newRow("home air meter")
        << QByteArray("localcontroller=2\nKNHomeMeterType=knair") << QByteArray("[outlet]\nsize=0")
        << QList<RequiredModbusMeter>{} << QStringList{total(0)};
    // Three outlets empty the whole list: neither the two valid outlet meters nor the home meter
    // remain, and the total line is not logged.
    QTest::newRow("more ports than supported")
        << QByteArray("localcontroller=2")
        << QByteArray("[outlet]\nsize=3\n1\\energymeter=2\n2\\energymeter=2")
        << QList<RequiredModbusMeter>{}
        << QStringList{
               QStringLiteral("<3>[config] requiredModbusMeters Unsupported number of ports: 3")};
}

void TestSystemManager::requiredModbusMeters()
{
    QFETCH(QByteArray, station);
    QFETCH(QByteArray, platform);
    QFETCH(QList<RequiredModbusMeter>, expected);
    QFETCH(QStringList, logged);
    SystemManager manager(configure(station, platform));
    LoggedLines log;
    QCOMPARE(manager.requiredModbusMeters(), expected);
    QCOMPARE(log.lines(), logged);
}

void TestSystemManager::iso15118Links_data()
{
    QTest::addColumn<QByteArray>("station");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QList<SeccLinkParameters>>("expected");
    // A station file that meets the modem and priority conditions for port 2. The third condition,
    // plc_capable, comes from the platform file, so rows can withhold it.
    const QByteArray port2 = "[outlet]\n2\\plc_modem=lumisil\n2\\charge_mode_priority=iso15118\n"
                             "2\\evse_id=SE*ORV*E2";
    // Mind the order, maximum before minimum. Voltage and frequency keep the struct's defaults,
    // and iso15118Links() checks them separately.
    const auto link = [](int port, const char* evseId, int maxCurrent, int minCurrent) {
        SeccLinkParameters parameters;
        parameters.port = port;
        parameters.evseId = QString::fromLatin1(evseId);
        parameters.maxCurrent = maxCurrent;
        parameters.minCurrent = minCurrent;
        return parameters;
    };
    QTest::newRow("nothing set up") << QByteArray() << QByteArray() << QList<SeccLinkParameters>{};
    // 16 A is the default of both the station fuse and the port fuse, and 2 A the default minimum
    // current.
    QTest::newRow("port 2 qualifies") << port2 << QByteArray("[outlet]\n2\\plc_capable=1")
                                      << QList<SeccLinkParameters>{link(2, "SE*ORV*E2", 16, 2)};
    // The one minimum current of 6 A applies to both ports, and the EVSE ids fall back to the
    // defaults of each port. Both "true" and "1" count as capable.
    QTest::newRow("insys modem, both ports")
        << QByteArray("Evse/EvseMinCurrent=6\n[outlet]\n1\\plc_modem=insys\n"
                      "1\\charge_mode_priority=iso15118\n2\\plc_modem=insys\n"
                      "2\\charge_mode_priority=iso15118")
        << QByteArray("[outlet]\n1\\plc_capable=true\n2\\plc_capable=1")
        << QList<SeccLinkParameters>{link(1, "ZZ000E1", 16, 6), link(2, "ZZ000E2", 16, 6)};
    // Each port is held to its own fuse when the station fuse is larger; outlet 1's does not
    // limit port 2.
    QTest::newRow("port's own fuse wins")
        << "fuse=32\n" + port2 << QByteArray("[outlet]\n1\\fuse=10\n2\\fuse=13\n2\\plc_capable=1")
        << QList<SeccLinkParameters>{link(2, "SE*ORV*E2", 13, 2)};
    // The limit is the smaller fuse: min(13, 16) = 13. The fuse line has to come before port2,
    // since that text opens the [outlet] group.
    QTest::newRow("station fuse smaller")
        << "fuse=13\n" + port2 << QByteArray("[outlet]\n2\\plc_capable=1")
        << QList<SeccLinkParameters>{link(2, "SE*ORV*E2", 13, 2)};
    QTest::newRow("not plc capable") << port2 << QByteArray() << QList<SeccLinkParameters>{};
    // Modem and priority names are matched with their letter case, unlike the "knair" meter name.
    QTest::newRow("modem in capitals")
        << QByteArray("[outlet]\n2\\plc_modem=LUMISIL\n2\\charge_mode_priority=iso15118")
        << QByteArray("[outlet]\n2\\plc_capable=1") << QList<SeccLinkParameters>{};
    QTest::newRow("priority in capitals")
        << QByteArray("[outlet]\n2\\plc_modem=lumisil\n2\\charge_mode_priority=ISO15118")
        << QByteArray("[outlet]\n2\\plc_capable=1") << QList<SeccLinkParameters>{};
    // Without an entry the priority is "only_basic", so a capable port with a known modem still
    // gets no link.
    QTest::newRow("basic charging only")
        << QByteArray("[outlet]\n2\\plc_modem=lumisil") << QByteArray("[outlet]\n2\\plc_capable=1")
        << QList<SeccLinkParameters>{};
    // Port 2 meets every other condition, but a size of 1 ends the ports at 1.
    QTest::newRow("port 2 not configured")
        << port2 << QByteArray("[outlet]\nsize=1\n2\\plc_capable=1") << QList<SeccLinkParameters>{};
}

void TestSystemManager::iso15118Links()
{
    QFETCH(QByteArray, station);
    QFETCH(QByteArray, platform);
    QFETCH(QList<SeccLinkParameters>, expected);
    const auto configuration = configure(station, platform);
    // Needs only the configuration; no SystemManager and no bus take part.
    const QList<SeccLinkParameters> links = Portvane::iso15118Links(*configuration);
    QCOMPARE(links, expected);
    for (const SeccLinkParameters& link : links) {
        QCOMPARE(link.nominalVoltage, 230);
        QCOMPARE(link.nominalFrequency, 50);
    }
}

void TestSystemManager::stationBeforeSetup()
{
    SystemManager manager(configure("zeready=1", {}));
    // Readable straight after construction, without setup().
    QVERIFY(manager.zeReady());
    LoggedLines log;
    QCOMPARE(manager.getEmbeddedStation(), nullptr);
    QCOMPARE(log.lines(), QStringList{QStringLiteral(
                              "<3>[config] getEmbeddedStation Attempted to get non-existing "
                              "embedded station, returning null pointer, expect havoc to break "
                              "loose!")});
}

void TestSystemManager::setupClaimsBusName()
{
    SystemManager manager(configure({}, "[outlet]\nsize=1"));
    LoggedLines log;
    QVERIFY(manager.setup());
    // Asks the bus itself, so a setup() that returned true without owning the name would be
    // caught.
    QVERIFY(
        QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SlaveController));
    QVERIFY(manager.getEmbeddedStation());
    // Being a QObject child, the station is deleted together with the manager; callers must not
    // delete it or keep the pointer longer.
    QCOMPARE(manager.getEmbeddedStation()->parent(), &manager);
    // setup() alone creates no charge controllers, even with one outlet configured.
    QVERIFY(manager.getEmbeddedStation()->chargeControllers().isEmpty());
    QCOMPARE(log.lines(), QStringList({QStringLiteral("<6>[default] Using system bus"),
                                       QStringLiteral("<6>[config] setup Setting up 1 outlets")}));
    // The process shares one system bus connection, which outlives the manager. Giving the name
    // back leaves it free for the second connection in setupFailsWhenNameTaken().
    QVERIFY(QDBusConnection::systemBus().unregisterService(BusNames::SlaveController));
}

void TestSystemManager::setupFailsWhenNameTaken()
{
    // A connection of its own counts as a different owner on the bus, which is what makes the
    // manager's claim fail.
    QDBusConnection other =
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("other owner"));
    QVERIFY(other.registerService(BusNames::SlaveController));

    SystemManager manager(configure({}, {}));
    LoggedLines log;
    QVERIFY(!manager.setup());
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("<6>[default] Using system bus"),
                          QStringLiteral("<3>[config] setup Failed to aquire D-Bus name "
                                         "com.orvex.slavecontroller")}));
    // Nothing is built without the name.
    log.clear();
    QCOMPARE(manager.getEmbeddedStation(), nullptr);
    // This only takes the connection off Qt's list; `other` still holds a reference, so the link
    // stays open until it goes out of scope.
    QDBusConnection::disconnectFromBus(QStringLiteral("other owner"));
}

QTEST_GUILESS_MAIN(TestSystemManager)
#include "tst_outletsystemmanager.moc"
