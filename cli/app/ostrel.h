#pragma once

#include <QObject>
#include <QStringList>

class CliCommand;
class CommandRegister;

// The tool's application object: owns the command tree and runs one command or the line loop.
class Ostrel : public QObject {
    Q_OBJECT
public:
    // Made on first use, never destroyed.
    static Ostrel* instance();

    void addCommand(CliCommand* command);
    CommandRegister* commandRegister() const { return m_register; }

    // Runs the words as one command. False when they name no command, the handler failed or
    // a request went unconfirmed.
    bool runOnce(const QStringList& words);
    // Reads command lines until "quit" or the end of input.
    void runInteractive();

Q_SIGNALS:
    void quit();

public Q_SLOTS:
    void quit2();

private:
    Ostrel();
    // One line's words: run them, or describe why not.
    bool _run(const QStringList& words);

    CommandRegister* m_register;
    bool m_running = true;
};

// The program: registrations, banner, the tree from the catalogue, then one mode. Returns the
// exit status.
int runOstrel(int argc, char** argv, void (*registerCommands)(Ostrel*));
