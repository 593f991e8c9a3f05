/*
 * Turns a list of words into a command call, a description or a completion. The first word is
 * looked up in m_commands; one-word commands are handled here, longer ones continue in
 * CommandLeaf, which comes back through instance() to invoke, describe or list what it finds. The
 * maps hold plain pointers and delete no command. Printed text collects in the one buffered stream
 * of out() and shows only once that is flushed.
 */
#include "commandregister.h"

#include "clicommand.h"
#include "commandleaf.h"
#include "lineediting.h"

#include <QDebug>
#include <QTextStream>

#include <cstdio>

namespace {
CommandRegister* s_instance = nullptr;
constexpr int UsageFieldWidth = 35;
const QString CandidateGap = QStringLiteral("    ");
} // namespace

CommandRegister::CommandRegister(QObject* parent)
    : QObject(parent)
{
    // The register made last is the one instance() returns.
    s_instance = this;
}

CommandRegister::~CommandRegister()
{
    // Without this check, destroying an older register would clear the pointer to a newer one.
    if (s_instance == this)
        s_instance = nullptr;
}

CommandRegister* CommandRegister::instance()
{
    return s_instance;
}

QTextStream& CommandRegister::out()
{
    // Made on first use and shared by all callers, so that their text keeps its order in one
    // buffer.
    static QTextStream stream(stdout);
    return stream;
}

void CommandRegister::reportDuplicate(const CliCommand* command)
{
    qDebug() << "Error duplicate command: " << command->words();
}

bool CommandRegister::addCommand(CliCommand* command)
{
    const QStringList words = command->words();
    if (words.size() == 1) {
        // A one-word command never displaces what stands under its word: the first stays, the
        // second is only reported.
        if (m_commands.contains(words.first()))
            reportDuplicate(command);
        else
            m_commands.insert(words.first(), command);
        return true;
    }
    CommandNode*& node = m_commands[words.first()];
    if (!node || node->isCommand())
        node = new CommandLeaf(this);
    static_cast<CommandLeaf*>(node)->addCommand(words, 1, command);
    return true;
}

bool CommandRegister::execute(const QStringList& words)
{
    if (words.isEmpty())
        return false;
    const CommandNode* node = m_commands.value(words.first());
    if (!node)
        return false;
    if (node->isCommand())
        return invoke(static_cast<const CliCommand*>(node), words.mid(1));
    return static_cast<const CommandLeaf*>(node)->execute(words, 1);
}

bool CommandRegister::invoke(const CliCommand* command, const QStringList& arguments)
{
    const bool done = command->call(arguments);
    // Brings out what the handler left in the shared buffer before the caller writes through a
    // stream of its own.
    out().flush();
    return done;
}

// Also reached when a handler returned false, and by "help" with words, so a command that does
// exist is described first. For an inner word alone, such as "show", describe() runs out of words
// and the line "show: command not found" follows.
void CommandRegister::commandNotFound(const QStringList& words)
{
    const CommandNode* node = words.isEmpty() ? nullptr : m_commands.value(words.first());
    if (node && node->isCommand()) {
        describeCommand(static_cast<const CliCommand*>(node));
        return;
    }
    if (node && static_cast<const CommandLeaf*>(node)->describe(words, 1))
        return;
    out() << words.join(QLatin1Char(' ')) << ": command not found\n";
    out().flush();
}

void CommandRegister::describeCommand(const CliCommand* command)
{
    QTextStream& stream = out();
    const QString words = command->words().join(QLatin1Char(' '));
    stream << "\nCommand: \t" << words << "\nFunction: \t" << command->description()
           << "\nUsage: \n"
           << words << ' ';
    const QList<CliArgument*> arguments = command->arguments();
    for (const CliArgument* argument : arguments)
        stream << '[' << argument->name() << "] ";
    stream << '\n';
    if (!arguments.isEmpty()) {
        stream << "\nwhere:\n";
        for (const CliArgument* argument : arguments)
            stream << argument->name() << '\t' << argument->description() << '\n';
        stream << '\n';
    }
    if (!command->longHelp().isEmpty())
        stream << "\nLong description:\n" << command->longHelp() << "\n\n";
    stream.flush();
}

void CommandRegister::printHelp()
{
    out() << '\n';
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it) {
        if (it.value()->isCommand())
            printUsage({it.key()}, static_cast<const CliCommand*>(it.value())->description());
        else
            static_cast<const CommandLeaf*>(it.value())->printHelp({it.key()});
    }
    out().flush();
}

// Leaves the flush to printHelp(), which calls it once per command, directly or through the inner
// nodes.
void CommandRegister::printUsage(const QStringList& words, const QString& description)
{
    QTextStream& stream = out();
    stream.setFieldAlignment(QTextStream::AlignLeft);
    // The width holds for each item written: "help" is followed by 31 blanks, and a longer text is
    // not cut. reset() must come before the line break, which would otherwise be padded to 35 as
    // well.
    stream.setFieldWidth(UsageFieldWidth);
    stream << words.join(QLatin1Char(' ')) << description;
    stream.reset();
    stream << '\n';
}

int CommandRegister::complete(LineEditing& editor, const QString& line)
{
    // An empty line still splits into one empty word, so first() is valid, and that word matches
    // all top-level words.
    const QStringList words = line.trimmed().split(QLatin1Char(' '));
    const CommandNode* node = m_commands.value(words.first());
    if (node && node->isCommand())
        return 0;
    if (node)
        return static_cast<const CommandLeaf*>(node)->complete(editor, 1, words);
    completeWord(editor, m_commands, words.first());
    return 0;
}

void CommandRegister::completeWord(LineEditing& editor, const QMap<QString, CommandNode*>& words,
                                   const QString& typed)
{
    QStringList candidates;
    for (auto it = words.cbegin(); it != words.cend(); ++it) {
        if (it.key().startsWith(typed))
            candidates << it.key();
    }
    QTextStream& stream = out();
    stream << '\n';
    if (candidates.size() == 1) {
        // With "he" typed and "help" the only match, the 2 typed characters are replaced by the
        // whole word.
        editor.replaceBeforeCursor(int(typed.size()), candidates.first());
    } else {
        // When nothing matches, all words of this level are listed, to show what could stand here.
        for (const QString& word : candidates.isEmpty() ? words.keys() : candidates)
            stream << word << CandidateGap;
    }
    stream << '\n';
    stream.flush();
}

bool helpCommand(QStringList, QStringList arguments)
{
    if (arguments.isEmpty())
        CommandRegister::instance()->printHelp();
    else
        CommandRegister::instance()->commandNotFound(arguments);
    return true;
}

bool quitCommand(QStringList, QStringList)
{
    emit CommandRegister::instance()->quit();
    return true;
}
