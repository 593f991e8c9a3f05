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
// The value of the first member named key, undefined when there is none.
QJsonValue jsonMember(const JsonMembers& members, const QString& key);
