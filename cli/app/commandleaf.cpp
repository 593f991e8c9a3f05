/*
 * Walks the command tree below its first word: a node looks up the word at `depth` and passes the
 * rest on to the child it finds. CommandRegister handles the first word and enters here at depth
 * 1; where a path ends in a command, control goes back to the register to call or describe it. The
 * casts rest on isCommand(): a child that is not a command is taken for a CommandLeaf, so a third
 * kind of node would break them.
 */
#include "commandleaf.h"

#include "clicommand.h"
#include "commandregister.h"

CommandLeaf::CommandLeaf(QObject* parent)
    : QObject(parent)
{}

void CommandLeaf::addCommand(const QStringList& words, int depth, CliCommand* command)
{
    const QString& word = words.at(depth);
    if (depth + 1 < words.size()) {
        // A reference into the map, so assigning to it stores the new node. A command already
        // standing at this word gives way to an inner node.
        CommandNode*& child = m_children[word];
        if (!child || child->isCommand())
            child = new CommandLeaf(this);
        static_cast<CommandLeaf*>(child)->addCommand(words, depth + 1, command);
        return;
    }
    if (m_children.contains(word))
        CommandRegister::reportDuplicate(command);
    m_children.insert(word, command);
}

bool CommandLeaf::execute(const QStringList& words, int depth) const
{
    // The words ended on an inner word, which names no command.
    if (depth >= words.size())
        return false;
    const CommandNode* child = m_children.value(words.at(depth));
    if (!child)
        return false;
    // For "show x 5" with the command at depth 1, mid(2) leaves "5" as its only argument.
    if (child->isCommand())
        return CommandRegister::instance()->invoke(static_cast<const CliCommand*>(child),
                                                   words.mid(depth + 1));
    return static_cast<const CommandLeaf*>(child)->execute(words, depth + 1);
}

bool CommandLeaf::describe(const QStringList& words, int depth) const
{
    if (depth >= words.size())
        return false;
    const CommandNode* child = m_children.value(words.at(depth));
    if (!child)
        return false;
    if (child->isCommand()) {
        CommandRegister::instance()->describeCommand(static_cast<const CliCommand*>(child));
        return true;
    }
    return static_cast<const CommandLeaf*>(child)->describe(words, depth + 1);
}

void CommandLeaf::printHelp(const QStringList& wordsSoFar) const
{
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
        const QStringList words = wordsSoFar + QStringList{it.key()};
        if (it.value()->isCommand())
            CommandRegister::instance()->printUsage(
                words, static_cast<const CliCommand*>(it.value())->description());
        else
            static_cast<const CommandLeaf*>(it.value())->printHelp(words);
    }
}

int CommandLeaf::complete(LineEditing& editor, int depth, const QStringList& words) const
{
    // Words ending at this node: its children are matched against its own word, which none
    // of them begins with, so all are listed.
    const QString& typed = depth < words.size() ? words.at(depth) : words.at(depth - 1);
    if (depth < words.size()) {
        const CommandNode* child = m_children.value(typed);
        // Past a complete command come free arguments, for which the tree has no candidates.
        if (child && child->isCommand())
            return 0;
        if (child)
            return static_cast<const CommandLeaf*>(child)->complete(editor, depth + 1, words);
    }
    CommandRegister::completeWord(editor, m_children, typed);
    return 0;
}
