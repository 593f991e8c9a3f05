// The register blocks and their routing: the automation block's map, the external-control
// block's map, reports and API versions, and the server's adding and routing rules.
#include "automationmodbustcpregister.h"
#include "configstore.h"
#include "energymeter.h"
#include "externalcontrolmodbustcpregister.h"
#include "fakeoutlet.h"
#include "messagelog.h"
#include "modbustcpserver.h"
#include "modbustcptimings.h"
#include "systemclock.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Passed as the second ConfigStore argument in each test that builds a store; the settings a test
// varies go in the first, so an empty first argument means the defaults apply.
const QByteArray Platform = QByteArrayLiteral("[outlet]\nsize=0\n");

// The version is spliced in as text, so an out-of-range number such as 65538 reaches the settings
// parser unchanged.
QByteArray kirnetVersion(const QByteArray& version)
{
    return "[Automation]\nmodbus_tcp_kirnet_control_api_version=" + version + "\n";
}

// An outlet with a meter of its own and a meter-communication state.
class MeteredOutlet : public FakeOutlet {
public:
    EnergyMeter energy{1, nullptr};
    int communication = 0;
    EnergyMeter* energyMeter() override { return &energy; }
    int energyMeterCommunicationState() override { return communication; }
};

// Runs one second past the meter's freshness limit ahead of real time, so a reading stored a
// moment ago counts as stale without the test having to wait.
class LaterClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return QDateTime::currentDateTimeUtc().addSecs(EnergyMeter::FreshSeconds + 1);
    }
};

// A block answering one address for one unit, recording its writes.
class OneRegister : public ModbusTCPRegister {
public:
    OneRegister(quint16 address, int unit, QString name)
        : m_address(address)
        , m_unit(unit)
        , m_name(std::move(name))
    {}
    // Address and unit must both match. A refused read yields 0 with ok false, which the starting
    // value of 7 keeps distinct from an answered one.
    int readValue(int address, int unit, bool* ok) override
    {
        *ok = address == m_address && unit == m_unit;
        return *ok ? value : 0;
    }
    bool writeValue(int address, int unit, int written) override
    {
        // A refused write leaves the stored value as it was, so a test can tell from the value
        // alone which block a write reached.
        if (address != m_address || unit != m_unit)
            return false;
        value = written;
        return true;
    }
    // Returns 0 for a write that would be accepted; the value itself is not looked at, only where
    // it is going.
    int checkWrite(int address, int unit, int) override
    {
        return address == m_address && unit == m_unit ? 0 : IllegalAddress;
    }
    QString name() const override { return m_name; }
    // Carries the address without the unit, so two of these blocks at one address collide for the
    // server even when their units differ.
    QList<quint16> addresses() const override { return {m_address}; }
    int value = 7;

private:
    quint16 m_address;
    int m_unit;
    QString m_name;
};
} // namespace

// The blocks are called directly, or through the server's readRegister and writeRegister; no
// Modbus client connects here. Each _data function supplies the rows for the test of the same
// name.
class TestModbusRegisters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void automationReads_data();
    void automationReads();
    void automationLimit();
    void automationLease();
    void apiVersion_data();
    void apiVersion();
    void externalControlReports();
    void addingRules();
    void routing();
};

// Offsets count from the default base 0x1000, and one fixed outlet, set up in automationReads, has
// to satisfy every row. A row that is not answered also expects the value 0.
void TestModbusRegisters::automationReads_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("value");
    QTest::newRow("API version") << 0 << 1 << true << 1;
    QTest::newRow("meter communication lost") << 1 << 1 << true << 1;
    QTest::newRow("no meter type is 65535") << 2 << 1 << true << 65535;
    // Text is packed two ASCII characters to a register, high byte first: 0x4E2F is "N/", and
    // 0x4100 is "A" followed by a zero byte. Registers after the text read 0.
    QTest::newRow("N/A, first") << 3 << 1 << true << 0x4E2F;
    QTest::newRow("N/A, second") << 4 << 1 << true << 0x4100;
    QTest::newRow("N/A, beyond") << 8 << 1 << true << 0;
    // The meter's 70 kWh is served as 70000 Wh over two registers, high word first: 1 * 65536 +
    // 4464 = 70000.
    QTest::newRow("70000 Wh high") << 256 << 1 << true << 1;
    QTest::newRow("70000 Wh low") << 257 << 1 << true << 4464;
    // Currents are served in mA and cut off, not rounded: 15.9999 A is 15999.9 mA and reads 15999,
    // where rounding would give 16000.
    QTest::newRow("15.9999 A") << 258 << 1 << true << 15999;
    // The register is unsigned, so the -2 A set on L2 is clamped to 0 instead of wrapping to a
    // large number.
    QTest::newRow("negative current") << 259 << 1 << true << 0;
    // Voltages are served in tenths of a volt, also cut off: 2304.6 becomes 2304.
    QTest::newRow("230.46 V") << 261 << 1 << true << 2304;
    QTest::newRow("power") << 264 << 1 << true << 3680;
    // The fuse's 16 A, although the outlet also has an assignment limit of 6 A and is suspended:
    // neither of those shows in this register.
    QTest::newRow("outlet limit") << 513 << 1 << true << 16;
    QTest::newRow("automation limit before a write") << 512 << 1 << true << 16;
    QTest::newRow("gap") << 9 << 1 << false << 0;
    QTest::newRow("unit 0") << 0 << 0 << false << 0;
    // The unit picks the outlet through the block's lookup function, which knows port 1 only and
    // returns null for others.
    QTest::newRow("unit 2, one outlet") << 0 << 2 << false << 0;
    QTest::newRow("unit 3") << 0 << 3 << false << 0;
}

void TestModbusRegisters::automationReads()
{
    QFETCH(int, offset);
    QFETCH(int, unit);
    using M = SampledValue::Measurand;
    ConfigStore store(QByteArray(), Platform);
    MeteredOutlet outlet;
    outlet.communication = 1;
    outlet.energy.setValue(M::EnergyActiveImportRegister, 70);
    outlet.energy.setValue(M::CurrentImportL1, 15.9999);
    outlet.energy.setValue(M::CurrentImportL2, -2);
    outlet.energy.setValue(M::VoltageL1, 230.46);
    outlet.energy.setValue(M::PowerActiveImport, 3680);
    outlet.setAssignmentLimitation(LIMIT_FUSE, 16);
    outlet.setAssignmentLimitation(LIMIT_ASSIGNMENT, 6);
    outlet.setAssignmentLimitation(SUSPENDED);
    // The second argument is the reschedule callback; it stays empty because this test only reads.
    AutomationModbusTCPRegister block([&](int port) { return port == 1 ? &outlet : nullptr; }, {});
    bool ok = false;
    QTEST(block.readValue(0x1000 + offset, unit, &ok), "value");
    QTEST(ok, "answered");
}

void TestModbusRegisters::automationLimit()
{
    using M = SampledValue::Measurand;
    ConfigStore store("[Automation]\nmodbus_tcp_automation_api_version=2\n", Platform);
    MeteredOutlet outlet;
    outlet.setAssignmentLimitation(LIMIT_FUSE, 16);
    outlet.energy.setValue(M::CurrentImportL1, 8);
    int reschedules = 0;
    AutomationModbusTCPRegister block([&](int port) { return port == 1 ? &outlet : nullptr; },
                                      [&] { ++reschedules; });
    QCOMPARE(block.base(), quint16(0x2000));
    QCOMPARE(block.addresses().size(), 20);
    bool ok = false;
    QCOMPARE(block.readValue(0x2000, 1, &ok), 2);
    // Version 2 moves the whole block to 0x2000, and the addresses of version 1 are no longer
    // answered.
    block.readValue(0x1000, 1, &ok);
    QVERIFY(!ok);

    // Three refusals: a read-only limit register, the read-only version register, and a unit
    // without an outlet. None may trigger a reschedule.
    QVERIFY(!block.writeValue(0x2000 + 513, 1, 10));
    QVERIFY(!block.writeValue(0x2000, 1, 10));
    QVERIFY(!block.writeValue(0x2000 + 512, 2, 10));
    QCOMPARE(reschedules, 0);
    QVERIFY(block.writeValue(0x2000 + 512, 1, 10));
    QCOMPARE(reschedules, 1);
    QCOMPARE(outlet.limit(LIMIT_AUTOMATION), 10);
    QCOMPARE(block.readValue(0x2000 + 512, 1, &ok), 10);
    // The outlet limit follows the lower of fuse and automation limit: 10 A now, against 16 A
    // before the write.
    QCOMPARE(block.readValue(0x2000 + 513, 1, &ok), 10);

    // A stale meter reads 0.
    QCOMPARE(block.readValue(0x2000 + 258, 1, &ok), 8000);
    // The 8 A reading itself stays in the meter; only the clock moves, so the 0 comes from the
    // reading's age.
    LaterClock later;
    SystemClock::install(&later);
    QCOMPARE(block.readValue(0x2000 + 258, 1, &ok), 0);
    SystemClock::install(nullptr);
}

// The cap is a lease: a flood of writes reaches the outlet once a second, the last value; a
// client that stops writing loses its cap, once, and the register reads what is in force.
void TestModbusRegisters::automationLease()
{
    ConfigStore store(QByteArray(), Platform);
    ModbusTcpTimings::current().leaseMs = 1500;
    MeteredOutlet outlet;
    outlet.setAssignmentLimitation(LIMIT_FUSE, 16);
    int reschedules = 0;
    AutomationModbusTCPRegister block([&](int port) { return port == 1 ? &outlet : nullptr; },
                                      [&] { ++reschedules; });
    const int cap = 0x1000 + 512;
    MessageLog log;
    // checkWrite tells why a write would be refused: too high a value at a writable address is
    // IllegalValue, while a read-only register or a unit without an outlet is IllegalAddress.
    QCOMPARE(block.checkWrite(cap, 1, AutomationModbusTCPRegister::MaxCurrentLimit + 1),
             ModbusTCPRegister::IllegalValue);
    QCOMPARE(block.checkWrite(cap + 1, 1, 10), ModbusTCPRegister::IllegalAddress);
    QCOMPARE(block.checkWrite(cap, 2, 10), ModbusTCPRegister::IllegalAddress);

    // Seven writes in a row: the first, 6 A, goes to the outlet at once and the rest are held
    // back. The register already reads 12 while the outlet is still at 6.
    for (int amps = 6; amps <= 12; ++amps)
        QVERIFY(block.writeValue(cap, 1, amps));
    bool ok = false;
    QCOMPARE(block.readValue(cap, 1, &ok), 12);
    QCOMPARE(outlet.limit(LIMIT_AUTOMATION), 6);
    QCOMPARE(reschedules, 1);
    // Waiting runs the event loop, which lets the held value through. Only the last one arrives,
    // so seven writes cost two reschedules.
    QTRY_COMPARE_WITH_TIMEOUT(outlet.limit(LIMIT_AUTOMATION), 12, 1500);
    QCOMPARE(reschedules, 2);

    // Written again in time, it holds past the first lease.
    QVERIFY(block.writeValue(cap, 1, 12));
    // One second is within the 1500 ms lease of this write, but together with the wait above it is
    // beyond the lease of the first writes.
    QTest::qWait(1000);
    QVERIFY(outlet.hasLimitation(LIMIT_AUTOMATION));

    QTRY_VERIFY_WITH_TIMEOUT(!outlet.hasLimitation(LIMIT_AUTOMATION), 3000);
    QCOMPARE(block.readValue(cap, 1, &ok), 16);
    // Leaves time for a second lapse to be logged, so that the count of exactly one means
    // something.
    QTest::qWait(300);
    const QList<MessageLog::Entry> entries = log.entries();
    QCOMPARE(std::count_if(entries.begin(), entries.end(),
                           [](const MessageLog::Entry& entry) {
                               return entry.text.contains(QStringLiteral("lapsed"));
                           }),
             1);
    ModbusTcpTimings::current().leaseMs = ModbusTcpTimings::DefaultLeaseMs;
}

void TestModbusRegisters::apiVersion_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("line");
    QTest::newRow("default") << QByteArray() << 0x1000 << "Using API_VERSION_1";
    QTest::newRow("2") << kirnetVersion("2") << 0x3000 << "Using API_VERSION_2";
    // An unknown version is reported and falls back to the base of version 1.
    QTest::newRow("3") << kirnetVersion("3") << 0x1000 << "Invalid API version set in settings: 3";
    // The setting is cut to 16 bits before it is judged: 65538 - 65536 = 2.
    QTest::newRow("65538 is 2 in 16 bits")
        << kirnetVersion("65538") << 0x3000 << "Using API_VERSION_2";
}

void TestModbusRegisters::apiVersion()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, base);
    QFETCH(QString, line);
    ConfigStore store(settings, Platform);
    // Must exist before the block, whose constructor writes the lines checked below.
    MessageLog log;
    ExternalControlModbusTCPRegister block;
    QVERIFY(log.contains(QtInfoMsg, line) || log.contains(QtWarningMsg, line));
    QVERIFY(log.contains(QtInfoMsg,
                         QStringLiteral("Modbus Addresses start at \"0x%1\"").arg(base, 0, 16)));
    QCOMPARE(block.addresses(), (QList<quint16>{quint16(base), quint16(base + 1), quint16(base + 2),
                                                quint16(base + 3)}));
    bool ok = true;
    QCOMPARE(block.readValue(base == 0x1000 ? 0x3000 : 0x1000, 1, &ok), 0);
    QVERIFY(!ok);
    QVERIFY(!block.writeValue(base + 4, 1, 5));
}

void TestModbusRegisters::externalControlReports()
{
    ConfigStore store(QByteArray(), Platform);
    ExternalControlModbusTCPRegister block;
    QList<QString> events;
    // The slot runs inside writeValue, so reading the register from it shows the state at the
    // moment of the report.
    connect(&block, &ExternalControlModbusTCPRegister::gotNewCurrentLimit, this,
            [&](Phase phase, uint16_t limit) {
                bool ok = false;
                // The register still holds the previous value while the report runs.
                events << QStringLiteral("L%1=%2 was %3")
                              .arg(int(phase))
                              .arg(limit)
                              .arg(block.readValue(0x1000 + int(phase) - 1, 1, &ok));
            });
    connect(&block, &ExternalControlModbusTCPRegister::gotNewPowerLimitTotal, this,
            [&](uint16_t limit) { events << QStringLiteral("P=%1").arg(limit); });

    for (int offset = 0; offset < 4; ++offset) {
        bool ok = false;
        QCOMPARE(block.readValue(0x1000 + offset, 1, &ok), 0);
        QVERIFY(ok);
    }
    // A first 0 is a value the client chose and is reported.
    QVERIFY(block.writeValue(0x1000, 1, 0));
    // Units are not checked by this block: L3 is written as unit 247, and the reads at the end use
    // units 0 and 9.
    for (int offset = 0; offset < 4; ++offset)
        QVERIFY(block.writeValue(0x1000 + offset, offset == 2 ? 247 : 0, offset == 3 ? 7 : 10));
    // L2 already holds 10, so this write is accepted but not reported: six writes give five
    // events.
    QVERIFY(block.writeValue(0x1001, 5, 10));
    QCOMPARE(events,
             (QList<QString>{"L1=0 was 0", "L1=10 was 0", "L2=10 was 0", "L3=10 was 0", "P=7"}));
    bool ok = false;
    QCOMPARE(block.readValue(0x1003, 0, &ok), 7);
    QCOMPARE(block.readValue(0x1002, 9, &ok), 10);
}

void TestModbusRegisters::addingRules()
{
    ConfigStore store(QByteArray(), Platform);
    OneRegister automation(0x1000, 1, QStringLiteral("HomeAutomation"));
    MessageLog log;
    ModbusTCPServer server(&automation);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("added registers \"HomeAutomation\"")));
    QVERIFY(!server.addRegisters(nullptr));
    QVERIFY(!server.addRegisters(&automation));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("already registered!")));

    // The collision is by address alone, whatever the units.
    ExternalControlModbusTCPRegister control;
    // With default settings this block starts at 0x1000, which is 4096 and already taken by the
    // first block.
    QVERIFY(!server.addRegisters(&control));
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("register address 4096 from \"KirnetExternalControl\" is "
                                        "already used! Not adding!")));
    // Both named, for the configuration alarm.
    QCOMPARE(server.conflict(), QStringLiteral("Modbus TCP register blocks HomeAutomation and "
                                               "KirnetExternalControl overlap at address 4096"));
    QVERIFY(log.contains(QtCriticalMsg, server.conflict()));
    bool ok = false;
    // The refused block has changed nothing: the address still leads to the first one, with its
    // initial 7.
    QCOMPARE(server.readRegister(0x1000, 1, &ok), 7);
    QVERIFY(ok);
}

void TestModbusRegisters::routing()
{
    OneRegister first(10, 1, QStringLiteral("first"));
    OneRegister second(11, 2, QStringLiteral("second"));
    ModbusTCPServer server(&first);
    QVERIFY(server.addRegisters(&second));
    bool ok = false;
    QCOMPARE(server.readRegister(11, 2, &ok), 7);
    QVERIFY(ok);
    // A known address is not enough; the block there answers unit 2 only.
    QCOMPARE(server.readRegister(11, 1, &ok), 0);
    QVERIFY(!ok);
    // The largest 16-bit value must arrive as 65535, not as -1.
    QVERIFY(server.writeRegister(10, 1, 65535));
    QCOMPARE(first.value, 65535);
    QVERIFY(!server.writeRegister(10, 2, 1));
    QVERIFY(!server.writeRegister(12, 1, 1));
}

QTEST_GUILESS_MAIN(TestModbusRegisters)
#include "tst_modbusregisters.moc"
