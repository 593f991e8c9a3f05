/*
 * Makes a pseudo-terminal reachable at a path the caller picks. Opening runs in order: create the
 * pair, make it raw, look up the terminal's name, then put the link in place. A step that fails
 * returns its message at once, and descriptors already open stay so until the destructor closes
 * them.
 */
#include "ptylink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

PtyLink::~PtyLink()
{
    // The link is removed only while it still points at this terminal; something else may have
    // replaced it since.
    if (!m_linkPath.isEmpty() && QFileInfo(m_linkPath).symLinkTarget() == m_terminalName)
        QFile::remove(m_linkPath);
    if (m_terminal >= 0)
        ::close(m_terminal);
    if (m_master >= 0)
        ::close(m_master);
}

QString PtyLink::open(const QString& linkPath)
{
    if (::openpty(&m_master, &m_terminal, nullptr, nullptr, nullptr) != 0)
        return systemError("openpty");
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_terminal, F_SETFD, FD_CLOEXEC);
    // No echo and no line editing: bytes pass as they are, before any client sets the line up.
    termios settings{};
    if (::tcgetattr(m_terminal, &settings) != 0)
        return systemError("tcgetattr");
    ::cfmakeraw(&settings);
    if (::tcsetattr(m_terminal, TCSANOW, &settings) != 0)
        return systemError("tcsetattr");
    const char* name = ::ttyname(m_terminal);
    if (!name)
        return systemError("ttyname");
    m_terminalName = QString::fromLocal8Bit(name);

    const QFileInfo link(linkPath);
    if (!QDir().mkpath(link.absolutePath()))
        return QStringLiteral("cannot create %1").arg(link.absolutePath());
    // Tested before exists(), which follows links and is false for one whose terminal is gone;
    // such a leftover has to be replaced too.
    if (link.isSymLink()) {
        if (!QFile::remove(linkPath))
            return QStringLiteral("cannot replace the link %1").arg(linkPath);
    } else if (link.exists()) {
        return QStringLiteral("%1 exists and is not a link; left alone").arg(linkPath);
    }
    if (!QFile::link(m_terminalName, linkPath))
        return QStringLiteral("cannot link %1 to %2").arg(linkPath, m_terminalName);
    // Set last, so that after a failed open the destructor leaves the path alone.
    m_linkPath = linkPath;
    return {};
}
