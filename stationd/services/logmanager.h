#pragma once

#include "settingvalue.h"

#include <QDateTime>
#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class Backend;

// Forwards the platform's security events to the central system: a thread of its own reads
// one event per line from the secure-log device into a bounded queue; the main loop parses each
// line and, as "TransmitSecurityEvents" selects, hands it on through logDataAvailable once the
// central system has accepted the station.
class LogManager : public QThread {
    Q_OBJECT
public:
    static constexpr int QueueLimit = 100;
    // OCPP's limit for an event type.
    static constexpr int MaxTypeLength = 50;

    // The station's current backend; asked at every send, as a backend can be replaced.
    using BackendSource = std::function<Backend*()>;

    // Reads the transmit level once; the settings are loaded by then.
    explicit LogManager(BackendSource backend, QObject* parent = nullptr);
    // Stops the reader and waits for it.
    ~LogManager() override;

    // Sends what waits once the current backend reports its registration; called for every
    // backend created.
    void followBackend();
    void stop();

Q_SIGNALS:
    void logDataAvailable(QDateTime timestamp, QString ocpp, QString message);
    void handleLogQueue();

public Q_SLOTS:
    void sendQueuedMessage();

protected:
    void run() override;

private:
    // Reader thread.
    void _mainLoop();
    bool _readLogStream(int fd);
    void _enqueue(const QString& line);
    bool _pause(int milliseconds);
    // Main loop.
    QString _dequeue();
    void handleLogMessage(const QString& line);

    BackendSource m_backend;
    QQueue<QString> m_queue;
    QMutex m_queueLock;
    SecurityEventSetting m_transmitLevel = SecurityEventSetting::None;
    std::atomic<bool> m_stopping{false};
};
