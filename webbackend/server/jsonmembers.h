#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// The members of a JSON object text in document order, each key once: its first occurrence,
// where QJsonObject would keep the last. Nothing when the text is not valid JSON or not an
// object; the parser's message then goes to error.
struct JsonMember {
    QString key;
    QJsonValue value;
    // The member's value as written, for a nested object read the same way.
    QByteArray text;
};
using JsonMembers = std::vector<JsonMember>;
std::optional<JsonMembers> jsonFirstMembers(const QByteArray& text, QString* error = nullptr);
// The elements of a JSON array text as written, compact (white space outside strings removed),
// so objects keep their members' order; nothing when the text is not a valid array.
std::optional<std::vector<QByteArray>> jsonArrayElements(const QByteArray& text,
                                                         QString* error = nullptr);
// The value of the first member named key, undefined when there is none.
QJsonValue jsonMember(const JsonMembers& members, const QString& key);
