/*
 * Reads JSON objects and arrays in document order, which QJsonObject does not keep. Qt's parser
 * checks the whole text first; a small scanner then walks the same bytes and cuts out the span of
 * each key and value, and Qt decodes the spans needed as values. The scanner does not diagnose
 * errors, so it must not run on text that has not passed that check.
 */
#include "jsonmembers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstring>

namespace {

// Only runs on text the Qt parser accepted, so it need not diagnose anything.
class Scanner {
public:
    explicit Scanner(const QByteArray& text)
        : m_text(text)
    {}
    void skipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Moves on only when the character matches. A miss skips just white space, so a caller can
    // probe for the closing bracket of an empty object and then read a member from the same place.
    bool take(char c)
    {
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // The span of one value starting at the current position.
    QByteArray value()
    {
        skipSpace();
        const qsizetype start = m_pos;
        if (m_pos >= m_text.size())
            return {};
        const char c = m_text[m_pos];
        if (c == '"') {
            skipString();
        } else if (c == '{' || c == '[') {
            skipNested();
        } else {
            // A number, true, false or null has no closing mark of its own: in "12}" the span ends
            // before the bracket.
            while (m_pos < m_text.size() && !strchr(",]} \t\r\n", m_text[m_pos]))
                ++m_pos;
        }
        return m_text.mid(start, m_pos - start);
    }

private:
    void skipString()
    {
        ++m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (m_text[m_pos] == '\\')
                ++m_pos;
            ++m_pos;
        }
        ++m_pos;
    }
    void skipNested()
    {
        // Iterative, so deep nesting cannot exhaust the stack.
        int depth = 0;
        do {
            const char c = m_text[m_pos];
            // Strings are skipped whole, so a bracket inside one is not counted: ["]"] closes at
            // its last character. The first character is always a bracket, so depth is at least 1
            // here and "continue" goes round again.
            if (c == '"') {
                skipString();
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            ++m_pos;
        } while (depth > 0 && m_pos < m_text.size());
    }

    // Held by reference: the text must outlive the scanner.
    const QByteArray& m_text;
    qsizetype m_pos = 0;
};

// Drops white space outside strings only: {"a b": 1} becomes {"a b":1}. An escape is copied as a
// pair, so \" does not end the string.
QByteArray compact(const QByteArray& span)
{
    QByteArray out;
    out.reserve(span.size());
    bool inString = false;
    for (qsizetype i = 0; i < span.size(); ++i) {
        const char c = span[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < span.size())
                out += span[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// The brackets make the span an array of one element, since QJsonDocument takes only an object or
// array at the top and the span may be a plain text or number.
QJsonValue decode(const QByteArray& span)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + span + "]");
    return document.array().at(0);
}

} // namespace

std::optional<JsonMembers> jsonFirstMembers(const QByteArray& text, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("not an object");
        return std::nullopt;
    }
    JsonMembers members;
    Scanner scanner(text);
    scanner.take('{');
    if (scanner.take('}'))
        return members;
    do {
        const QString key = decode(scanner.value()).toString();
        scanner.take(':');
        const QByteArray span = scanner.value();
        bool seen = false;
        for (const auto& member : members)
            seen = seen || member.key == key;
        if (!seen)
            members.push_back({key, decode(span), span});
    } while (scanner.take(','));
    return members;
}

std::optional<std::vector<QByteArray>> jsonArrayElements(const QByteArray& text, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isArray()) {
        if (error)
            *error = QStringLiteral("not an array");
        return std::nullopt;
    }
    std::vector<QByteArray> elements;
    Scanner scanner(text);
    scanner.take('[');
    if (scanner.take(']'))
        return elements;
    do {
        elements.push_back(compact(scanner.value()));
    } while (scanner.take(','));
    return elements;
}

QJsonValue jsonMember(const JsonMembers& members, const QString& key)
{
    for (const auto& member : members) {
        if (member.key == key)
            return member.value;
    }
    return QJsonValue(QJsonValue::Undefined);
}
