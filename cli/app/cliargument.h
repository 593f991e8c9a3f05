#pragma once

#include <QObject>
#include <QString>

// A declared argument of a command; it only serves the command's description.
class CliArgument : public QObject {
    Q_OBJECT
public:
    CliArgument(const QString& name, const QString& description, QObject* parent)
        : QObject(parent)
        , m_name(name)
        , m_description(description)
    {}

    QString name() const { return m_name; }
    QString description() const { return m_description; }

private:
    QString m_name;
    QString m_description;
};
