#pragma once

#include "logpatterns.h"

#include <QStringList>
#include <QtGlobal>

// Collects the lines logged while it lives, formatted with the daemon's journal pattern
// ("<4>[config] ..."), so a test compares whole lines as the journal would get them.
class LoggedLines {
public:
    LoggedLines()
    {
        installJournalMessagePattern();
        m_previous = qInstallMessageHandler(&LoggedLines::_handle);
        current() = this;
    }
    ~LoggedLines()
    {
        current() = nullptr;
        qInstallMessageHandler(m_previous);
    }

    const QStringList& lines() const { return m_lines; }
    void clear() { m_lines.clear(); }
    qsizetype count(const QString& line) const { return m_lines.count(line); }
    QStringList matching(const QString& part) const { return m_lines.filter(part); }

private:
    static LoggedLines*& current()
    {
        static LoggedLines* log = nullptr;
        return log;
    }
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (LoggedLines* log = current())
            log->m_lines.append(qFormatLogMessage(type, context, text));
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
