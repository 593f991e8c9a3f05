#pragma once

#include <QString>

// A pseudo-terminal standing in for a serial line: the simulator keeps the master side and
// offers the terminal side at a path of the caller's choice as a symbolic link.
class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();

    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Opens the terminal pair in raw mode and links it at the path. Only a link is ever
    // replaced there, never a real file or device. Returns an empty text or the failure.
    QString open(const QString& linkPath);
    int masterFd() const { return m_master; }
    QString terminalName() const { return m_terminalName; }

private:
    int m_master = -1;
    // Held open so the master side never reads end-of-file between two clients.
    int m_terminal = -1;
    QString m_terminalName;
    QString m_linkPath;
};
