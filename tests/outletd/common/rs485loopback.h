#pragma once

#include "ptylink.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

// The production fixture that joins the board's two RS-485 lines: a pseudo-terminal at each
// line's device path below root, and a thread that passes bytes between them while connected
// and drops them otherwise. A missing line is simply not offered.
class Rs485Loopback {
public:
    Rs485Loopback(const QString& root, bool first = true, bool second = true)
        : m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        if (first)
            m_failure += m_first.open(root + QStringLiteral("/dev/ttyModbusOcu"));
        if (second)
            m_failure += m_second.open(root + QStringLiteral("/dev/ttyModbusExt"));
        if (m_failure.isEmpty())
            m_thread = std::thread([this] { _run(); });
    }
    ~Rs485Loopback()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake, &one, sizeof one);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_wake);
    }

    QString failure() const { return m_failure; }
    void setConnected(bool connected) { m_connected = connected; }
    // Bytes that came from the first line's side, passed on or not.
    qint64 bytesFromFirst() const { return m_fromFirst; }
    // Arrives at the second line as if another device had sent it.
    bool sendToSecond(const QByteArray& bytes)
    {
        return ::write(m_second.masterFd(), bytes.constData(), size_t(bytes.size())) ==
               bytes.size();
    }

private:
    void _run()
    {
        char chunk[256];
        for (;;) {
            pollfd fds[3] = {{m_wake, POLLIN, 0},
                             {m_first.masterFd(), POLLIN, 0},
                             {m_second.masterFd(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            for (int side = 1; side <= 2; ++side) {
                if (fds[side].fd < 0 || !(fds[side].revents & POLLIN))
                    continue;
                const ssize_t count = ::read(fds[side].fd, chunk, sizeof chunk);
                if (count <= 0)
                    continue;
                if (side == 1)
                    m_fromFirst += count;
                const int other = side == 1 ? fds[2].fd : fds[1].fd;
                if (m_connected && other >= 0) {
                    [[maybe_unused]] const ssize_t written = ::write(other, chunk, size_t(count));
                }
            }
        }
    }

    PtyLink m_first;
    PtyLink m_second;
    QString m_failure;
    const int m_wake;
    std::atomic<bool> m_connected{true};
    std::atomic<qint64> m_fromFirst{0};
    std::thread m_thread;
};
