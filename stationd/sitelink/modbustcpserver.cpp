#include "modbustcpserver.h"

#include "logging.h"
#include "modbustcplistener.h"
#include "modbustcpregister.h"
#include "stationports.h"

#include <modbus.h>

#include <QSet>

ModbusTCPServer::ModbusTCPServer(ModbusTCPRegister* registers, QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<ModbusTcpListener>(
          this, [this](std::vector<ModbusRequest>& requests) { _execute(requests); }))
{
    if (registers)
        addRegisters(registers);
    const int port = StationPorts::modbusTcp();
    const QString error = m_listener->listen(port);
    if (error.isEmpty())
        qCInfo(lcModbusTcpServer) << "ModbusTCPServer"
                                  << "starting TCP server on port" << m_listener->port();
    else
        qCCritical(lcModbusTcpServer)
            << "ModbusTCPServer"
            << "failed to start TCP server on port" << port << "-" << error;
}

ModbusTCPServer::~ModbusTCPServer()
{
    qCInfo(lcModbusTcpServer) << "~ModbusTCPServer"
                              << "stopping TCP server";
    m_listener.reset();
}

int ModbusTCPServer::port() const
{
    return m_listener->port();
}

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

// One request's accesses in address order; the first that no block answers or accepts ends it
// with exception 2, and the registers written before it stay written.
void ModbusTCPServer::_execute(std::vector<ModbusRequest>& requests)
{
    for (ModbusRequest& request : requests) {
        const bool read = request.function == MODBUS_FC_READ_HOLDING_REGISTERS;
        for (int i = 0; i < request.quantity; ++i) {
            const auto address = quint16(request.address + i);
            quint16& value = request.values[std::size_t(i)];
            bool ok = true;
            if (read)
                value = quint16(readRegister(address, request.unit, &ok));
            else
                ok = writeRegister(address, request.unit, value);
            if (!ok) {
                request.exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
                break;
            }
        }
    }
}
