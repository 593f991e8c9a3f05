// A fuse's external limit under Modbus control: a libmodbus client's writes on the station's
// server become the limit's phase currents and its power limit, as a current on every phase;
// they are a lease that lapses back to the fuse's rating when no client writes again in time.
#include "configstore.h"
#include "externalcontrolmodbustcpregister.h"
#include "externallimit.h"
#include "modbuslimitcontrol.h"
#include "modbustcpserver.h"
#include "modbustcptimings.h"
#include "stationports.h"

#include <modbus.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Writes from a thread of its own while the main loop serves; false when a write failed.
bool write(int port, const std::vector<std::pair<int, std::vector<uint16_t>>>& writes,
           std::vector<uint16_t>* readBack = nullptr)
{
    std::atomic<bool> done = false;
    bool ok = true;
    std::thread client([&] {
        modbus_t* modbus = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(modbus, 1);
        ok = modbus_connect(modbus) == 0;
        for (const auto& [address, values] : writes) {
            if (ok)
                ok = modbus_write_registers(modbus, address, int(values.size()), values.data()) ==
                     int(values.size());
        }
        if (ok && readBack) {
            readBack->assign(4, 0);
            ok = modbus_read_registers(modbus, 0x1000, 4, readBack->data()) == 4;
        }
        modbus_close(modbus);
        modbus_free(modbus);
        done = true;
    });
    QTest::qWaitFor([&] { return done.load(); }, 10000);
    client.join();
    return ok;
}
} // namespace

class TestModbusLimitControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientWritesReachTheLimit();
    void limitsAreLeases();
    void cleanup() { ModbusTcpTimings::current().leaseMs = ModbusTcpTimings::DefaultLeaseMs; }
};

void TestModbusLimitControl::clientWritesReachTheLimit()
{
    ConfigStore store(QByteArray(), QByteArrayLiteral("[outlet]\nsize=0\n"));
    StationPorts::setPort(StationPorts::Port::ModbusTcp, 0);
    std::unique_ptr<ModbusTCPServer> server;
    ExternalLimit limit;
    limit.enableModbusControl();
    for (int phase = 1; phase <= 3; ++phase)
        limit.setPhaseLimit(phase, 63);
    QObject owner;
    ModbusLimitControl::attach(&limit, &owner, [&server](ModbusTCPRegister* block) {
        server = std::make_unique<ModbusTCPServer>(block);
    });
    QVERIFY(server && server->port() > 0);
    limit.setOffline(true);
    QVERIFY(!limit.isOffline());
    QVERIFY(!limit.hasPowerLimit());

    QVERIFY(write(server->port(), {{0x1000, {20, 0, 16}}}));
    QCOMPARE(limit.phaseLimit(Phase::L1), 20);
    QCOMPARE(limit.phaseLimit(Phase::L2), 0);
    QCOMPARE(limit.phaseLimit(Phase::L3), 16);
    QVERIFY(!limit.hasPowerLimit());
    // 11 kW over three phases at 230 V: 15 A on each, below the phase limits written.
    QVERIFY(write(server->port(), {{0x1003, {11}}}));
    QCOMPARE(limit.powerLimit(), 11000.0);
    QCOMPARE(limit.phaseLimit(Phase::L1), 15);
    QCOMPARE(limit.phaseLimit(Phase::L2), 0);
    QCOMPARE(limit.phaseLimit(Phase::L3), 15);

    // A power limit of 0 W is a limit, not its absence.
    QVERIFY(write(server->port(), {{0x1003, {0}}}));
    QVERIFY(limit.hasPowerLimit());
    QCOMPARE(limit.powerLimit(), 0.0);
    QCOMPARE(limit.phaseLimit(Phase::L1), 0);
    QVERIFY(!limit.isOffline());
}

void TestModbusLimitControl::limitsAreLeases()
{
    ConfigStore store(QByteArray(), QByteArrayLiteral("[outlet]\nsize=0\n"));
    StationPorts::setPort(StationPorts::Port::ModbusTcp, 0);
    ModbusTcpTimings::current().leaseMs = 1000;
    std::unique_ptr<ModbusTCPServer> server;
    ExternalLimit limit;
    limit.enableModbusControl();
    for (int phase = 1; phase <= 3; ++phase)
        limit.setPhaseLimit(phase, 32);
    QObject owner;
    ExternalControlModbusTCPRegister* block =
        ModbusLimitControl::attach(&limit, &owner, [&server](ModbusTCPRegister* registers) {
            server = std::make_unique<ModbusTCPServer>(registers);
        });
    QVERIFY(server && server->port() > 0);
    QSignalSpy lapses(block, &ExternalControlModbusTCPRegister::leaseLapsed);

    // At start the registers read what is in force: the rating, and its power rounded up.
    std::vector<uint16_t> registers;
    QVERIFY(write(server->port(), {}, &registers));
    QCOMPARE(registers, (std::vector<uint16_t>{32, 32, 32, 23}));

    QVERIFY(write(server->port(), {{0x1000, {8, 8, 8, 5}}}, &registers));
    QCOMPARE(registers, (std::vector<uint16_t>{8, 8, 8, 5}));
    QCOMPARE(limit.phaseLimit(Phase::L2), 7);
    // Written again within the lease, the values hold past it.
    QTest::qWait(700);
    QVERIFY(write(server->port(), {{0x1001, {8}}}));
    QTest::qWait(700);
    QCOMPARE(lapses.size(), 0);
    QCOMPARE(limit.phaseLimit(Phase::L1), 7);

    // The writer gone: everything lapses at once, and once.
    QVERIFY(lapses.wait(2000));
    for (Phase phase : allPhases())
        QCOMPARE(limit.phaseLimit(phase), 32);
    QVERIFY(!limit.hasPowerLimit());
    QVERIFY(write(server->port(), {}, &registers));
    QCOMPARE(registers, (std::vector<uint16_t>{32, 32, 32, 23}));
    QTest::qWait(1200);
    QCOMPARE(lapses.size(), 1);

    // Above the rating, or its power: refused, nothing changed.
    QVERIFY(!write(server->port(), {{0x1000, {8, 33}}}));
    QVERIFY(!write(server->port(), {{0x1003, {24}}}));
    QCOMPARE(limit.phaseLimit(Phase::L1), 32);
    QVERIFY(!limit.hasPowerLimit());
}

QTEST_GUILESS_MAIN(TestModbusLimitControl)
#include "tst_modbuslimitcontrol.moc"
