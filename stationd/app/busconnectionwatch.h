#pragma once

#include <QDBusConnection>
#include <QObject>

// Ends the program with a failure status when its bus connection goes: without the bus the
// station controller can neither steer its outlets nor be steered, and its supervisor restarts
// it with a fresh connection.
class BusConnectionWatch : public QObject {
    Q_OBJECT
public:
    explicit BusConnectionWatch(const QDBusConnection& connection, QObject* parent = nullptr);

private Q_SLOTS:
    void _handleDisconnected();
};
