#pragma once

#include <QList>
#include <QObject>

class ModbusTCPRegister;

// Routes register accesses to the registered blocks, first in registration order. It does not
// own the blocks.
class ModbusTCPServer : public QObject {
    Q_OBJECT
public:
    explicit ModbusTCPServer(ModbusTCPRegister* registers, QObject* parent = nullptr);
    ~ModbusTCPServer() override;

    // Refuses none, a block twice, and a block claiming an address another one holds.
    bool addRegisters(ModbusTCPRegister* registers);
    int readRegister(quint16 address, int unit, bool* ok);
    bool writeRegister(quint16 address, int unit, quint16 value);

private:
    QList<ModbusTCPRegister*> m_blocks;
};
