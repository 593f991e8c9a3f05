/*
 * Catches Qt's log messages in a list while the object lives, in place of the handler installed
 * before, which the destructor restores. Nothing locks the list, so it suits tests whose messages
 * come from one thread.
 */
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Collects the messages logged while it lives, so a test can tell what was (not) logged.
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

    // This is the live list, not a copy: a message logged while a caller walks it can move the
    // entries.
    const QList<Entry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(QtMsgType type, const QString& part) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.type == type && entry.text.contains(part))
                return true;
        }
        return false;
    }

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void _handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (MessageLog* log = current())
            log->m_entries.append({type, QString::fromLatin1(context.category), text});
    }

    QtMessageHandler m_previous = nullptr;
    QList<Entry> m_entries;
};
