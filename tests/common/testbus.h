#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private bus of type system with the project's policies, for one test program. start()
// points DBUS_SYSTEM_BUS_ADDRESS of this process at it, so call it before the first use of
// QDBusConnection::systemBus(); a bus of a second machine leaves it as it is. The machine's own
// system bus is never touched.
class TestBus {
public:
    TestBus();
    ~TestBus();

    bool start(bool systemBusOfThisProcess = true);
    void stop();
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
