#pragma once

#include <QDBusMessage>
#include <QList>
#include <QObject>

// Receiver for QDBusConnection::connect(..., SLOT(record(QDBusMessage))): keeps every bus
// signal as it arrived.
class SignalRecorder : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void record(const QDBusMessage& message) { messages << message; }

public:
    QList<QDBusMessage> messages;
};
