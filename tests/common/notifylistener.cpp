/*
 * Receives datagrams on a Unix socket and keeps each with the kernel's arrival time, in two lists
 * that share their index. _read() fills both, called by the notifier while the event loop runs or
 * by waitForReadyBlocking() after poll(). The counting and waiting methods search those lists, so
 * a READY that came before the call counts as well.
 */
#include "notifylistener.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {
// Compares whole lines, so that MAINPID=12 does not match a message with MAINPID=123.
bool isReadyFrom(const QByteArray& message, const QByteArray& mainPid)
{
    const QList<QByteArray> lines = message.split('\n');
    return lines.contains("READY=1") && lines.contains(mainPid);
}

QByteArray mainPidLine(qint64 pid)
{
    return "MAINPID=" + QByteArray::number(pid);
}
} // namespace

NotifyListener::NotifyListener(QObject* parent)
    : QObject(parent)
{
    m_path = m_dir.filePath(QStringLiteral("notify.sock"));
    // Non-blocking, because _read() drains the socket until nothing is left; close-on-exec keeps
    // the descriptor out of programs the test starts.
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = m_path.toLocal8Bit();
    // One byte must remain for the closing zero: of Linux's 108 bytes in sun_path, a path may use
    // 107.
    if (m_fd < 0 || path.size() >= static_cast<int>(sizeof(address.sun_path)))
        return;
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Arrival times that do not depend on when this side got round to reading.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NotifyListener::_read);
}

NotifyListener::~NotifyListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void NotifyListener::_read()
{
    char buffer[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        iovec io{buffer, sizeof(buffer)};
        // Built anew for each datagram, as recvmsg() overwrites the control length with what it
        // used.
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(m_fd, &header, 0);
        // The usual way out: the queue is empty.
        if (n < 0)
            return;
        qint64 arrivalNs = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
                // Widened before the multiplication; 2 s and 5 ns become 2000000005.
                arrivalNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            }
        }
        const QByteArray message(buffer, static_cast<int>(n));
        // Both lists grow before the signal, so a receiver finds them in step and the new message
        // counted.
        m_messages.append(message);
        m_arrivalsNs.append(arrivalNs);
        Q_EMIT received(message);
    }
}

int NotifyListener::countReady(qint64 pid) const
{
    const QByteArray mainPid = mainPidLine(pid);
    return int(std::count_if(m_messages.cbegin(), m_messages.cend(),
                             [&](const QByteArray& m) { return isReadyFrom(m, mainPid); }));
}

qint64 NotifyListener::readyArrivalNs(qint64 pid) const
{
    const QByteArray mainPid = mainPidLine(pid);
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (isReadyFrom(m_messages[i], mainPid))
            return m_arrivalsNs[i];
    }
    return 0;
}

bool NotifyListener::waitForReady(qint64 pid, int timeoutMs)
{
    // A READY already recorded sends no further signal, so waiting for one would use up the whole
    // time.
    if (countReady(pid) > 0)
        return true;
    // Woken by the datagram itself, not by a poll interval.
    QEventLoop loop;
    const QByteArray mainPid = mainPidLine(pid);
    // With the loop as context, the connection ends with it, and the lambda cannot outlive the
    // locals it refers to.
    connect(this, &NotifyListener::received, &loop, [&](const QByteArray& message) {
        if (isReadyFrom(message, mainPid))
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return countReady(pid) > 0;
}

bool NotifyListener::waitForReadyBlocking(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Other datagrams, such as WATCHDOG, also wake poll(), so each round waits only for the time
    // that remains.
    while (countReady(pid) == 0 && !deadline.hasExpired() && m_fd >= 0) {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, int(deadline.remainingTime())) > 0)
            _read();
    }
    return countReady(pid) > 0;
}
