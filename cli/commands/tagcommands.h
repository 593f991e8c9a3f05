#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The station's local whitelist of RFID tags, and starting or stopping a session on an outlet.
bool addTagCommand(QStringList words, QStringList arguments);
bool delTagCommand(QStringList words, QStringList arguments);
bool showTags(QStringList words, QStringList arguments);
bool clearTagsCommand(QStringList words, QStringList arguments);
bool startSessionCommand(QStringList words, QStringList arguments);
bool stopSessionCommand(QStringList words, QStringList arguments);

// The tag as the station stores it: after "0x" (either case) the rest as typed; otherwise a
// decimal number of 32 bits with its four bytes reversed, in lower-case hex. None for any other
// word.
std::optional<QString> normalisedTag(const QString& word);
