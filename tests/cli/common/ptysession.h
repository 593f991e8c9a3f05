#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A program on a pseudo-terminal of its own, as a user at a terminal runs it.
class PtySession {
public:
    PtySession();
    ~PtySession();

    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    QProcessEnvironment& environment() { return m_environment; }
    bool start(const QString& program, const QStringList& arguments = {});
    void send(const QByteArray& keys);
    // Waits until the output since the last mark holds the text; everything read so far stays.
    bool waitFor(const QByteArray& text, int timeoutMs = 5000);
    // Output from the last mark on; mark() starts a new section.
    QByteArray sinceMark() const { return m_output.mid(m_mark); }
    void mark() { m_mark = m_output.size(); }
    QByteArray output() const { return m_output; }
    // Whether the terminal is in line mode (canonical input) at this moment.
    bool inLineMode() const;
    // Waits for the program's end and gives its exit status, -1 when it did not end normally.
    int waitForExit(int timeoutMs = 5000);

private:
    bool _readSome(int timeoutMs);

    QProcessEnvironment m_environment;
    int m_master = -1;
    pid_t m_pid = -1;
    QByteArray m_output;
    qsizetype m_mark = 0;
};
