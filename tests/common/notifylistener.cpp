#include "notifylistener.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifyListener::NotifyListener(QObject* parent)
    : QObject(parent)
{
    m_path = m_dir.filePath(QStringLiteral("notify.sock"));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = m_path.toLocal8Bit();
    if (m_fd < 0 || path.size() >= static_cast<int>(sizeof(address.sun_path)))
        return;
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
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
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n < 0)
            return;
        const QByteArray message(buffer, static_cast<int>(n));
        m_messages.append(message);
        Q_EMIT received(message);
    }
}

int NotifyListener::countReady(qint64 pid) const
{
    const QByteArray mainPid = "MAINPID=" + QByteArray::number(pid);
    int count = 0;
    for (const QByteArray& message : m_messages) {
        const QList<QByteArray> lines = message.split('\n');
        if (lines.contains("READY=1") && lines.contains(mainPid))
            ++count;
    }
    return count;
}

bool NotifyListener::waitForReady(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (countReady(pid) == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    return countReady(pid) > 0;
}
