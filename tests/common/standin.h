#pragma once

#include "notifylistener.h"
#include "orgvantrelsimcontrolinterface.h"
#include "programrunner.h"

#include <QDBusPendingCall>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

// A platform stand-in from sim/ on the test's private bus (started after TestBus), with a
// client of its /sim control interface.
class StandIn {
public:
    StandIn(const QString& program, const QString& busName);
    ~StandIn();

    // Before start: runs on this bus in place of the test's system bus (a second machine).
    void setBusAddress(const QString& address) { m_busAddress = address; }
    // Before start: VT_ROOT is this folder in place of one of the stand-in's own, so that it
    // shares the files of the machine with the programs.
    void setRoot(const QString& root) { m_sharedRoot = root; }

    // Starts the program and waits until it owns its name and is ready.
    bool start(const QStringList& arguments = {});
    bool isRunning() const { return m_runner != nullptr; }
    // 0 before start; for tests that stop or hang the process.
    qint64 pid() const { return m_runner ? m_runner->pid() : 0; }
    OrgVantrelSimControlInterface& control() { return *m_control; }
    // The stand-in's VT_ROOT.
    QString root() const { return m_sharedRoot.isEmpty() ? m_root.path() : m_sharedRoot; }
    QString errorOutput() { return m_runner ? m_runner->errorOutput() : QString(); }

private:
    QString m_program;
    QString m_busName;
    QString m_busAddress;
    QTemporaryDir m_root;
    QString m_sharedRoot;
    NotifyListener m_notify;
    std::unique_ptr<ProgramRunner> m_runner;
    std::unique_ptr<OrgVantrelSimControlInterface> m_control;
};

// Creates and starts each stand-in in turn; on failure names the program and its output.
struct StandInSlot {
    std::unique_ptr<StandIn>* standIn;
    const char* program;
    QString busName;
};
bool startStandIns(std::initializer_list<StandInSlot> standIns, QString* error);

// Waits for the answer, so that what the call did is in force before the next step.
bool succeeded(QDBusPendingCall call);
