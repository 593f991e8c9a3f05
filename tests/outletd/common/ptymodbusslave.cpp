#include "ptymodbusslave.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Registers = 64;
// Address, function, two words, CRC: requests of functions 3 and 6.
constexpr int FixedRequestLength = 8;

} // namespace

PtyModbusSlave::PtyModbusSlave()
{
    // No line of its own: only used to build answers on the pty.
    m_context = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
}

PtyModbusSlave::~PtyModbusSlave()
{
    close();
    modbus_free(m_context);
    for (modbus_mapping_t* mapping : std::as_const(m_units))
        modbus_mapping_free(mapping);
}

bool PtyModbusSlave::open()
{
    if (isOpen())
        return true;
    int master = -1;
    int slave = -1;
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        return false;
    // The channel opens the slave side itself; nobody holding it open makes the master hang
    // up until then, which poll() reports.
    ::close(slave);
    m_master = master;
    m_devicePath = QString::fromLocal8Bit(name);
    modbus_set_socket(m_context, m_master);
    m_stopping = false;
    m_thread = std::thread([this] { _serve(); });
    return true;
}

void PtyModbusSlave::close()
{
    if (!isOpen())
        return;
    m_stopping = true;
    m_thread.join();
    ::close(m_master);
    m_master = -1;
}

void PtyModbusSlave::addUnit(int address)
{
    std::lock_guard lock(m_mutex);
    if (!m_units.contains(address))
        m_units.insert(address, modbus_mapping_new(0, 0, Registers, 0));
}

void PtyModbusSlave::setRegister(int address, int reg, quint16 value)
{
    std::lock_guard lock(m_mutex);
    if (modbus_mapping_t* mapping = m_units.value(address))
        mapping->tab_registers[reg] = value;
}

quint16 PtyModbusSlave::registerValue(int address, int reg) const
{
    std::lock_guard lock(m_mutex);
    const modbus_mapping_t* mapping = m_units.value(address);
    return mapping ? mapping->tab_registers[reg] : 0;
}

int PtyModbusSlave::answered(int address) const
{
    std::lock_guard lock(m_mutex);
    return m_answeredBy.value(address);
}

void PtyModbusSlave::_serve()
{
    QByteArray pending;
    while (!m_stopping) {
        pollfd descriptor{m_master, POLLIN, 0};
        if (poll(&descriptor, 1, 20) <= 0)
            continue;
        if (!(descriptor.revents & POLLIN)) {
            // Hung up: the channel has not opened its side yet, or has closed it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pending.clear();
            continue;
        }
        char buffer[256];
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        pending.append(buffer, count);
        // One request at a time: the master waits for each answer.
        while (pending.size() >= FixedRequestLength) {
            int length = FixedRequestLength;
            const quint8 function = quint8(pending.at(1));
            if (function == 16) {
                if (pending.size() < 7)
                    break;
                length = 9 + quint8(pending.at(6));
                if (pending.size() < length)
                    break;
            }
            _answer(reinterpret_cast<const quint8*>(pending.constData()), length);
            pending.remove(0, length);
        }
    }
}

void PtyModbusSlave::_answer(const quint8* frame, int length)
{
    const int address = frame[0];
    std::lock_guard lock(m_mutex);
    modbus_mapping_t* mapping = m_units.value(address);
    if (!mapping)
        return;
    modbus_set_slave(m_context, address);
    if (modbus_reply(m_context, frame, length, mapping) > 0) {
        ++m_answeredBy[address];
        ++m_answered;
    }
}
