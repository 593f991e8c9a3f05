#include "modbustcpserver.h"

#include "logging.h"
#include "modbustcpregister.h"

#include <QSet>

ModbusTCPServer::ModbusTCPServer(ModbusTCPRegister* registers, QObject* parent)
    : QObject(parent)
{
    if (registers)
        addRegisters(registers);
}

ModbusTCPServer::~ModbusTCPServer() = default;

bool ModbusTCPServer::addRegisters(ModbusTCPRegister* registers)
{
    if (!registers) {
        qCWarning(lcModbusTcpServer) << "addRegisters"
                                     << "registers is nullptr, not adding";
        return false;
    }
    if (m_blocks.contains(registers)) {
        qCWarning(lcModbusTcpServer) << "addRegisters"
                                     << "registers" << registers->name() << "already registered!";
        return false;
    }
    QSet<quint16> used;
    for (const ModbusTCPRegister* each : std::as_const(m_blocks)) {
        const QList<quint16> addresses = each->addresses();
        used.unite(QSet<quint16>(addresses.begin(), addresses.end()));
    }
    for (quint16 address : registers->addresses()) {
        if (used.contains(address)) {
            qCCritical(lcModbusTcpServer) << "addRegisters"
                                          << "register address" << address << "from"
                                          << registers->name() << "is already used! Not adding!";
            return false;
        }
    }
    qCInfo(lcModbusTcpServer) << "addRegisters"
                              << "added registers" << registers->name();
    m_blocks.append(registers);
    return true;
}

int ModbusTCPServer::readRegister(quint16 address, int unit, bool* ok)
{
    for (ModbusTCPRegister* each : std::as_const(m_blocks)) {
        bool answered = false;
        const int value = each->readValue(address, unit, &answered);
        if (answered) {
            *ok = true;
            return value;
        }
    }
    *ok = false;
    return 0;
}

bool ModbusTCPServer::writeRegister(quint16 address, int unit, quint16 value)
{
    for (ModbusTCPRegister* each : std::as_const(m_blocks)) {
        if (each->writeValue(address, unit, value))
            return true;
    }
    return false;
}
