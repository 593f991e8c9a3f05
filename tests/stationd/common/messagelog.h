/*
 * Installs a Qt message handler for the object's lifetime and stores each message as an entry
 * instead of printing it; the earlier handler gets nothing until the destructor puts it back. The
 * handler is a static function, so it finds its object through the pointer that current() keeps. A
 * mutex guards the list, and readers work on a copy.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

#include <atomic>

// Collects the messages logged while it lives, so a test can tell what was (not) logged. Other
// threads may log into it too.
class MessageLog {
public:
    struct Entry {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageLog()
    {
        m_previous = qInstallMessageHandler(&MessageLog::_handle);
        current() = this;
    }
    ~MessageLog()
    {
        current() = nullptr;
        qInstallMessageHandler(m_previous);
    }

    QList<Entry> entries() const
    {
        // The copy is made under the lock, so a caller can walk it while other threads log on.
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }
    bool isEmpty() const { return entries().isEmpty(); }
    bool contains(QtMsgType type, const QString& part) const
    {
        for (const Entry& entry : entries()) {
            if (entry.type == type && entry.text.contains(part))
                return true;
        }
        return false;
    }

private:
    static std::atomic<MessageLog*>& current()
    {
        static std::atomic<MessageLog*> log{nullptr};
        return log;
    }
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (MessageLog* log = current()) {
            QMutexLocker locker(&log->m_mutex);
            log->m_entries.append({type, QString::fromLatin1(context.category), text});
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};
