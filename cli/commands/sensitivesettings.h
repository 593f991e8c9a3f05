#pragma once

#include <QString>
#include <QStringList>

// Keys whose values the station keeps secret; the tool shows whether one is set, never its value.
namespace SensitiveSettings {
const QStringList& keys();
// A line of an INI file under its section ("" for the general one), a set value masked when
// the key is secret.
QString maskedLine(const QString& section, const QString& line);
// A line of the load-balancing tree file, its value masked when its key is a pre-shared key
// ("psk" in any group).
QString maskedPresharedKeyLine(const QString& section, const QString& line);

using LineMask = QString (*)(const QString& section, const QString& line);
// Prints an INI file line by line to standard output, each line through mask when one is
// given; false when it cannot be read.
bool printFile(const QString& path, LineMask mask);
} // namespace SensitiveSettings
