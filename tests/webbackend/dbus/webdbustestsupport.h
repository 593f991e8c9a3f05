#pragma once

#include "httperror.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <string>

// What one wrapper operation gave: its value, or the HTTP error it threw.
struct CallOutcome {
    bool threw = false;
    int status = 0;
    std::string text;
    QVariant value;
    qint64 elapsedMs = 0;
};

// Runs the operation on a thread of its own, as a connection thread would, while this thread
// keeps its event loop going (watcher events, a peer answering from here).
CallOutcome runOffMain(const std::function<QVariant()>& operation, int limitMs = 30000);

// The method calls one sender makes to one bus name, as dbus-monitor sees them:
// "interface.member(sig)" with the top-level argument types, and the arguments' texts in "args".
// Only the caller under test counts: the other programs of a run call the same names.
class BusMonitor {
public:
    // sender is a unique name: thisProcess() for a web backend built into the test.
    bool start(const QString& address, const QString& sender, const QString& destination);
    static QString thisProcess();
    // The method calls that match a dbus-monitor rule, e.g. all of one sender.
    bool startWithRule(const QString& address, const QString& rule);
    ~BusMonitor();
    // Waits until at least count calls were seen.
    QStringList calls(int count = 0, int timeoutMs = 5000);
    // Forgets the calls seen so far.
    void clear()
    {
        m_calls.clear();
        m_arguments.clear();
    }
    QStringList arguments() const { return m_arguments; }

private:
    void _parse();

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_calls;
    QStringList m_arguments;
    QString m_current;
    QString m_signature;
};
