#pragma once

#include <QString>
#include <QStringList>

// Keys whose values the station keeps secret; the tool never shows them.
namespace SensitiveSettings {
const QStringList& keys();
// A line of an INI file under its section ("" for the general one), its value masked when the
// key is secret.
QString maskedLine(const QString& section, const QString& line);
} // namespace SensitiveSettings
