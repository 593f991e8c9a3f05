#pragma once

#include "cliargument.h"
#include "commandcallback.h"
#include "commandnode.h"

#include <QList>
#include <QObject>
#include <QStringList>

// One command of the tree, named by its words ("show tags").
class CliCommand : public QObject, public CommandNode {
    Q_OBJECT
public:
    CliCommand(const QString& name, QObject* parent);

    bool isLeaf() const override { return false; }
    bool isCommand() const override { return true; }

    void setCallback(CommandCallback callback) { m_callback = callback; }
    QStringList words() const { return m_words; }
    void setDescription(const QString& description) { m_description = description; }
    QString description() const { return m_description; }
    void setLongHelp(const QString& longHelp) { m_longHelp = longHelp; }
    QString longHelp() const { return m_longHelp; }
    void addArgument(CliArgument* argument) { m_arguments.append(argument); }
    QList<CliArgument*> arguments() const { return m_arguments; }

    // A command without a handler does nothing and fails.
    bool call(const QStringList& arguments) const;

private:
    CommandCallback m_callback = nullptr;
    QStringList m_words;
    QString m_description;
    QString m_longHelp;
    QList<CliArgument*> m_arguments;
};
