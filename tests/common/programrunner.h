#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

class NotifyListener;

// Runs one of the built programs against the test's private bus and notification socket,
// with VT_ROOT set so that its absolute paths stay inside the test's folder.
class ProgramRunner : public QObject {
    Q_OBJECT
public:
    ProgramRunner(const QString& program, const QString& root, NotifyListener* notify,
                  QObject* parent = nullptr);
    ~ProgramRunner() override;

    void setEnvironmentValue(const QString& name, const QString& value);
    void unsetEnvironmentValue(const QString& name);
    void start(const QStringList& arguments = {});
    bool waitForReady(int timeoutMs = 10000);
    // Sends SIGTERM and waits; the program's exit status no longer matters then.
    void stop();

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    // Everything written to stderr so far.
    QString errorOutput();
    QStringList errorLines();

private:
    QString m_program;
    NotifyListener* m_notify;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_stderr;
};
