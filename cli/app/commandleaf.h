#pragma once

#include "commandnode.h"

#include <QMap>
#include <QObject>
#include <QStringList>

class CliCommand;
class LineEditing;
class QTextStream;

// An inner word of the tree ("show"), with the words that may follow it in word order.
class CommandLeaf : public QObject, public CommandNode {
    Q_OBJECT
public:
    explicit CommandLeaf(QObject* parent);

    bool isLeaf() const override { return true; }
    bool isCommand() const override { return false; }

    void addCommand(const QStringList& words, int depth, CliCommand* command);
    bool execute(const QStringList& words, int depth) const;
    bool describe(const QStringList& words, int depth) const;
    void printHelp(const QStringList& wordsSoFar) const;
    int complete(LineEditing& editor, int depth, const QStringList& words) const;

private:
    QMap<QString, CommandNode*> m_children;
};
