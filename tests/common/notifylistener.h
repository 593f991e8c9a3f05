#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

class QSocketNotifier;

// Stands in for systemd's notification socket: programs started with environment()
// send their READY/WATCHDOG datagrams here, and the test reads them back.
class NotifyListener : public QObject {
    Q_OBJECT
public:
    explicit NotifyListener(QObject* parent = nullptr);
    ~NotifyListener() override;

    bool isValid() const { return m_fd >= 0; }
    QString socketPath() const { return m_path; }
    const QList<QByteArray>& messages() const { return m_messages; }
    void clear()
    {
        m_messages.clear();
        m_arrivalsNs.clear();
    }

    // Messages that carry MAINPID=<pid> or came while no pid was given.
    int countReady(qint64 pid) const;
    // Runs the event loop until a READY from pid arrived or the time ran out.
    bool waitForReady(qint64 pid, int timeoutMs);
    // The same without the event loop: blocks on the socket itself.
    bool waitForReadyBlocking(qint64 pid, int timeoutMs);
    // When the socket received the first READY from pid (CLOCK_REALTIME, ns), 0 when none came.
    qint64 readyArrivalNs(qint64 pid) const;

Q_SIGNALS:
    void received(const QByteArray& message);

private:
    void _read();

    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<QByteArray> m_messages;
    // The kernel's receive time of each message.
    QList<qint64> m_arrivalsNs;
};
