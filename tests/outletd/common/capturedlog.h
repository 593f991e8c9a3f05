#pragma once

#include "logpatterns.h"

#include <mutex>
#include <QStringList>
#include <QTest>

#include <atomic>

// Collects the lines logged while it lives, from any thread (which must be done logging
// before it goes), in the daemon's journal form
// ("<3>[modbus] ..."), so a test compares whole lines as the journal would get them.
class CapturedLog {
public:
    CapturedLog()
    {
        installJournalMessagePattern();
        m_previous = qInstallMessageHandler(&CapturedLog::_handle);
        current() = this;
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        // A list of its own: a shared one would be detached by the next logging thread.
        QStringList copy;
        copy.reserve(m_lines.size());
        for (const QString& line : m_lines)
            copy.append(line);
        return copy;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    qsizetype count(const QString& line) const { return lines().count(line); }
    QStringList matching(const QString& part) const { return lines().filter(part); }
    // Spins the event loop until a line holding part came, or the time ran out.
    bool waitFor(const QString& part, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return !matching(part).isEmpty(); }, timeoutMs);
    }

private:
    static std::atomic<CapturedLog*>& current()
    {
        static std::atomic<CapturedLog*> log{nullptr};
        return log;
    }
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (CapturedLog* log = current()) {
            const QString line = qFormatLogMessage(type, context, text);
            std::lock_guard lock(log->m_mutex);
            log->m_lines.append(line);
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
