#pragma once

#include <QObject>
#include <QString>

// The web backend's own object on the bus: tells any listener that a web user logged out.
class WebBackendAdaptor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvex.webbackend")
public:
    // Claims the bus name and exports the object; a failure is logged and the program runs on.
    explicit WebBackendAdaptor(QObject* parent = nullptr);

Q_SIGNALS:
    // May be emitted from any thread; it leaves on the bus from the main loop.
    void UserLoggedOut(const QString& userName, const QString& clientIp);
};
