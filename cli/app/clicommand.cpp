#include "clicommand.h"

CliCommand::CliCommand(const QString& name, QObject* parent)
    : QObject(parent)
    , m_words(name.split(QLatin1Char(' ')))
{}

bool CliCommand::call(const QStringList& arguments) const
{
    return m_callback && m_callback(m_words, arguments);
}
