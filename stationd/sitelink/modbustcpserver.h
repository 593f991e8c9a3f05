#pragma once

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class ModbusTCPRegister;
class ModbusTcpListener;
struct ModbusRequest;

// Serves holding registers on the station's Modbus TCP port and routes every register access to
// the registered blocks, first in registration order. It does not own the blocks.
class ModbusTCPServer : public QObject {
    Q_OBJECT
public:
    explicit ModbusTCPServer(ModbusTCPRegister* registers, QObject* parent = nullptr);
    ~ModbusTCPServer() override;

    // Refuses none, a block twice, and a block claiming an address another one holds.
    bool addRegisters(ModbusTCPRegister* registers);
    // What the last refusal of an overlapping block said, naming both blocks; empty if none.
    QString conflict() const { return m_conflict; }
    int readRegister(quint16 address, int unit, bool* ok);
    bool writeRegister(quint16 address, int unit, quint16 value);

    // The bound port, 0 when the port could not be bound.
    int port() const;

private:
    void _execute(std::vector<ModbusRequest>& requests);
    // 0 with the block that takes the value, or the exception.
    int _checkWrite(quint16 address, int unit, quint16 value, ModbusTCPRegister** owner);

    QList<ModbusTCPRegister*> m_blocks;
    QString m_conflict;
    std::unique_ptr<ModbusTcpListener> m_listener;
};
