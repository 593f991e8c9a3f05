#include "modbustcpserver.h"

#include "logging.h"
#include "modbustcplistener.h"
#include "modbustcpregister.h"
#include "stationports.h"

#include <modbus.h>

#include <QSet>

#include <array>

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
    const QList<quint16> claimed = registers->addresses();
    const QSet<quint16> wanted(claimed.begin(), claimed.end());
    for (const ModbusTCPRegister* each : std::as_const(m_blocks)) {
        for (quint16 address : each->addresses()) {
            if (!wanted.contains(address))
                continue;
            qCCritical(lcModbusTcpServer) << "addRegisters"
                                          << "register address" << address << "from"
                                          << registers->name() << "is already used! Not adding!";
            m_conflict =
                QStringLiteral("Modbus TCP register blocks %1 and %2 overlap at address %3")
                    .arg(each->name(), registers->name())
                    .arg(address);
            qCCritical(lcModbusTcpServer).noquote() << "addRegisters" << m_conflict;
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

// A write is checked whole, every register and value, before its first register is written:
// a request answered with an exception has changed nothing.
void ModbusTCPServer::_execute(std::vector<ModbusRequest>& requests)
{
    for (ModbusRequest& request : requests) {
        if (request.function == MODBUS_FC_READ_HOLDING_REGISTERS) {
            for (int i = 0; i < request.quantity; ++i) {
                bool ok = true;
                request.values[std::size_t(i)] =
                    quint16(readRegister(quint16(request.address + i), request.unit, &ok));
                if (!ok) {
                    request.exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
                    break;
                }
            }
            continue;
        }
        std::array<ModbusTCPRegister*, 125> owners{};
        for (int i = 0; i < request.quantity && request.exception == 0; ++i)
            request.exception =
                _checkWrite(quint16(request.address + i), request.unit,
                            request.values[std::size_t(i)], &owners[std::size_t(i)]);
        if (request.exception != 0)
            continue;
        for (int i = 0; i < request.quantity; ++i)
            owners[std::size_t(i)]->writeValue(request.address + i, request.unit,
                                               request.values[std::size_t(i)]);
    }
}

int ModbusTCPServer::_checkWrite(quint16 address, int unit, quint16 value,
                                 ModbusTCPRegister** owner)
{
    // The first block that does not refuse the address decides, as a write is routed.
    int refusal = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    for (ModbusTCPRegister* each : std::as_const(m_blocks)) {
        const int code = each->checkWrite(address, unit, value);
        if (code == 0) {
            *owner = each;
            return 0;
        }
        if (code != MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS)
            refusal = code;
    }
    return refusal;
}
