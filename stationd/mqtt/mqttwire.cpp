#include "mqttwire.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
constexpr int Chunk = 16 * 1024;
// What waits for the library before the broker's socket is read again.
constexpr qsizetype Backlog = 64 * 1024;

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
} // namespace

MqttWire::MqttWire(std::int64_t budget, QObject* parent)
    : QObject(parent)
    , m_budget(budget)
{}

MqttWire::~MqttWire()
{
    m_wireRead.reset();
    m_wireWrite.reset();
    m_localRead.reset();
    m_localWrite.reset();
    if (m_wire >= 0)
        ::close(m_wire);
    if (m_local >= 0)
        ::close(m_local);
}

bool MqttWire::takeOver(int socket)
{
    int pair[2];
    if (socket < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair))
        return false;
    const int wire = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    // The library's number now names its end of the pair; the connection lives on in wire.
    if (wire < 0 || ::dup3(pair[0], socket, O_CLOEXEC) < 0) {
        if (wire >= 0)
            ::close(wire);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    ::close(pair[0]);
    m_wire = wire;
    m_local = pair[1];
    m_wireRead = std::make_unique<QSocketNotifier>(m_wire, QSocketNotifier::Read);
    m_wireWrite = std::make_unique<QSocketNotifier>(m_wire, QSocketNotifier::Write);
    m_localRead = std::make_unique<QSocketNotifier>(m_local, QSocketNotifier::Read);
    m_localWrite = std::make_unique<QSocketNotifier>(m_local, QSocketNotifier::Write);
    connect(m_wireRead.get(), &QSocketNotifier::activated, this, &MqttWire::_fromWire);
    connect(m_wireWrite.get(), &QSocketNotifier::activated, this, &MqttWire::_toWire);
    connect(m_localRead.get(), &QSocketNotifier::activated, this, &MqttWire::_fromLibrary);
    connect(m_localWrite.get(), &QSocketNotifier::activated, this, &MqttWire::_toLibrary);
    _update();
    return true;
}

void MqttWire::flush()
{
    if (m_local < 0)
        return;
    _fromLibrary();
}

void MqttWire::_fromLibrary()
{
    char chunk[Chunk];
    for (;;) {
        const ssize_t got = ::recv(m_local, chunk, sizeof chunk, 0);
        // The library's end closed: nothing more comes from it.
        if (got == 0 || (got < 0 && !wouldBlock()))
            m_localRead->setEnabled(false);
        if (got <= 0)
            break;
        m_toWire.append(chunk, got);
    }
    _toWire();
}

void MqttWire::_toWire()
{
    while (!m_toWire.isEmpty() && !m_wireEnded) {
        const ssize_t sent =
            ::send(m_wire, m_toWire.constData(), size_t(m_toWire.size()), MSG_NOSIGNAL);
        if (sent < 0) {
            // Still connecting, or full: the notifier says when to go on.
            if (!wouldBlock())
                _wireEnded();
            break;
        }
        m_toWire.remove(0, sent);
    }
    _update();
}

void MqttWire::_fromWire()
{
    char chunk[Chunk];
    while (!m_wireEnded && !m_overflowed && m_toLibrary.size() < Backlog) {
        const std::int64_t room = m_budget - (m_passed - m_mark);
        if (room <= 0) {
            m_overflowed = true;
            _update();
            emit overflowed();
            return;
        }
        const ssize_t got = ::recv(m_wire, chunk, size_t(std::min<std::int64_t>(room, Chunk)), 0);
        if (got == 0 || (got < 0 && !wouldBlock())) {
            _wireEnded();
            break;
        }
        if (got < 0)
            break;
        m_passed += got;
        m_toLibrary.append(chunk, got);
    }
    _toLibrary();
}

void MqttWire::_toLibrary()
{
    while (!m_toLibrary.isEmpty()) {
        const ssize_t sent =
            ::send(m_local, m_toLibrary.constData(), size_t(m_toLibrary.size()), MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        m_toLibrary.remove(0, sent);
    }
    if (m_wireEnded && m_toLibrary.isEmpty())
        ::shutdown(m_local, SHUT_WR);
    _update();
}

void MqttWire::_wireEnded()
{
    if (m_wireEnded)
        return;
    m_wireEnded = true;
    m_toWire.clear();
    _toLibrary();
}

void MqttWire::_update()
{
    if (!m_wireRead)
        return;
    m_wireRead->setEnabled(!m_wireEnded && !m_overflowed && m_toLibrary.size() < Backlog);
    m_wireWrite->setEnabled(!m_wireEnded && !m_toWire.isEmpty());
    m_localWrite->setEnabled(!m_toLibrary.isEmpty());
}
