#include "ptysession.h"

#include "childguard.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

PtySession::PtySession()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
}

PtySession::~PtySession()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        close(m_master);
}

bool PtySession::start(const QString& program, const QStringList& arguments)
{
    // Everything the child needs is prepared before the fork.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : m_environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200;
    const pid_t parent = getpid();
    m_pid = forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        ChildGuard::endWithParent(parent);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

void PtySession::send(const QByteArray& keys)
{
    qsizetype written = 0;
    while (written < keys.size()) {
        const ssize_t n =
            write(m_master, keys.constData() + written, size_t(keys.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += n;
    }
}

bool PtySession::inLineMode() const
{
    termios mode{};
    return tcgetattr(m_master, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

bool PtySession::_readSome(int timeoutMs)
{
    pollfd descriptor{m_master, POLLIN, 0};
    if (poll(&descriptor, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    m_output.append(buffer, n);
    return true;
}

bool PtySession::waitFor(const QByteArray& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_output.mid(m_mark).contains(text)) {
        const int left = int(deadline.remainingTime());
        if (left <= 0 || !_readSome(left))
            return m_output.mid(m_mark).contains(text);
    }
    return true;
}

int PtySession::waitForExit(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            while (_readSome(0)) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (!_readSome(20))
            usleep(1000);
    }
    return -1;
}
