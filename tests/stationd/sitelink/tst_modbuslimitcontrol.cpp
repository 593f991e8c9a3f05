// A fuse's external limit under Modbus control: a libmodbus client's writes on the station's
// server become the limit's phase currents and its power limit.
#include "configstore.h"
#include "externalcontrolmodbustcpregister.h"
#include "externallimit.h"
#include "modbuslimitcontrol.h"
#include "modbustcpserver.h"
#include "stationports.h"

#include <modbus.h>

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Writes from a thread of its own while the main loop serves; false when a write failed.
bool write(int port, const std::vector<std::pair<int, std::vector<uint16_t>>>& writes)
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

    QVERIFY(write(server->port(), {{0x1000, {20, 0, 16, 11}}}));
    QCOMPARE(limit.phaseLimit(Phase::L1), 20);
    QCOMPARE(limit.phaseLimit(Phase::L2), 0);
    QCOMPARE(limit.phaseLimit(Phase::L3), 16);
    QCOMPARE(limit.powerLimit(), 11000.0);

    // A power limit of 0 W is a limit, not its absence.
    QVERIFY(write(server->port(), {{0x1003, {0}}}));
    QVERIFY(limit.hasPowerLimit());
    QCOMPARE(limit.powerLimit(), 0.0);
    QVERIFY(!limit.isOffline());
}

QTEST_GUILESS_MAIN(TestModbusLimitControl)
#include "tst_modbuslimitcontrol.moc"
