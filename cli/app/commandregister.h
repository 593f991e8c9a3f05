#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

class CliCommand;
class CommandNode;
class LineEditing;
class QTextStream;

// The root of the command tree: resolves words to a command, prints help and descriptions and
// completes the line being edited. Everything goes to standard output.
class CommandRegister : public QObject {
    Q_OBJECT
public:
    explicit CommandRegister(QObject* parent);
    ~CommandRegister() override;

    // The register of the running tool, for the recursive halves and the tree's own commands.
    static CommandRegister* instance();

    bool addCommand(CliCommand* command);
    bool execute(const QStringList& words);
    bool invoke(const CliCommand* command, const QStringList& arguments);
    void commandNotFound(const QStringList& words);
    void describeCommand(const CliCommand* command);
    void printHelp();
    void printUsage(const QStringList& words, const QString& description);
    int complete(LineEditing& editor, const QString& line);

    // Completes word `depth` of the line against these words (line break, candidates, line
    // break; or the word itself when it is the only candidate).
    static void completeWord(LineEditing& editor, const QMap<QString, CommandNode*>& words,
                             const QString& typed);
    static void reportDuplicate(const CliCommand* command);
    static QTextStream& out();

Q_SIGNALS:
    void quit();

private:
    QMap<QString, CommandNode*> m_commands;
};

// The tree's own commands: "help" ([command words]) and "quit".
bool helpCommand(QStringList words, QStringList arguments);
bool quitCommand(QStringList words, QStringList arguments);
