/*
 * Reads JSON into data objects, strictly by kind, and stops at the first value that does not fit.
 * parseObjectText parses the text and hands the root to readObject at depth 1; readObject calls
 * the read function of each field it finds, and the readValue templates of the header come back
 * here for scalars, free-form values and nested objects. The depth passed along is held to
 * maxNesting. A failure sets the message and ends the read, so an object may be left partly filled
 * and must then be dropped.
 */
#include "jsonreader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace dto {

namespace {

// The depth of a parsed value, without recursion.
bool withinNesting(const QJsonValue& json, int depth)
{
    // Works through a list of pending values, so deep input can't exhaust the call stack. With the
    // limit at 64, an empty array at level 64 passes, but one with an item fails, as the item is
    // at 65.
    std::vector<std::pair<QJsonValue, int>> pending{{json, depth}};
    while (!pending.empty()) {
        // Copied out before pop_back, which destroys the entry.
        auto [value, level] = pending.back();
        pending.pop_back();
        if (level > maxNesting)
            return false;
        if (value.isArray()) {
            for (const QJsonValue& item : value.toArray())
                pending.emplace_back(item, level + 1);
        } else if (value.isObject()) {
            const QJsonObject members = value.toObject();
            for (auto it = members.begin(); it != members.end(); ++it)
                pending.emplace_back(it.value(), level + 1);
        }
    }
    return true;
}

} // namespace

bool readScalar(const QJsonValue& json, QString& value, ReadError& error)
{
    if (!json.isString()) {
        error.message = QStringLiteral("expected a string");
        return false;
    }
    value = json.toString();
    return true;
}

bool readScalar(const QJsonValue& json, bool& value, ReadError& error)
{
    if (!json.isBool()) {
        error.message = QStringLiteral("expected true or false");
        return false;
    }
    value = json.toBool();
    return true;
}

bool readScalar(const QJsonValue& json, float& value, ReadError& error)
{
    if (!json.isDouble()) {
        error.message = QStringLiteral("expected a number");
        return false;
    }
    const double number = json.toDouble();
    // Loss of precision is accepted, overflow is not: 0.1 becomes the nearest float, 1e39 fails
    // because the largest float is about 3.4e38.
    if (std::isfinite(number) && std::abs(number) > double(std::numeric_limits<float>::max())) {
        error.message = QStringLiteral("number out of range: %1").arg(number, 0, 'g', 17);
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

bool readScalar(const QJsonValue& json, double& value, ReadError& error)
{
    if (!json.isDouble()) {
        error.message = QStringLiteral("expected a number");
        return false;
    }
    value = json.toDouble();
    return true;
}

bool readAny(const QJsonValue& json, Any& value, int depth, ReadError& error)
{
    switch (json.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        value = Any();
        return true;
    case QJsonValue::String:
        value = json.toString();
        return true;
    case QJsonValue::Bool:
        value = json.toBool();
        return true;
    case QJsonValue::Double:
        // Integers are held as double too, so a JSON 5 is kept as a double, not an int.
        value = json.toDouble();
        return true;
    default:
        if (!withinNesting(json, depth)) {
            error.message = QStringLiteral("nesting too deep");
            return false;
        }
        value = QVariant::fromValue(json);
        return true;
    }
}

bool readObject(const QJsonValue& json, DtoObject& object, int depth, ReadError& error)
{
    if (depth > maxNesting) {
        error.message = QStringLiteral("nesting too deep");
        return false;
    }
    if (!json.isObject()) {
        error.message =
            QStringLiteral("expected an object of class %1").arg(object.classRecord().name);
        return false;
    }
    const QJsonObject members = json.toObject();
    // Walks the class's fields, not the JSON's members: unknown members are ignored and absent
    // ones leave the field untouched.
    for (const FieldInfo& field : object.classRecord().fields) {
        const auto found = members.constFind(field.jsonName);
        if (found == members.constEnd())
            continue;
        if (!field.read(object, found.value(), depth, error)) {
            // Each level puts its name in front, so a wrong voltage in units reads "units:
            // voltage: expected a string".
            error.message = field.jsonName + QStringLiteral(": ") + error.message;
            return false;
        }
    }
    return true;
}

ReadResult parseObjectText(const QByteArray& text, DtoObject& object)
{
    ReadResult result;
    const QByteArray trimmed = text.trimmed();
    // Tested before parsing, since Qt reports an empty text as an error and null is no object.
    if (trimmed.isEmpty() || trimmed == "null") {
        result.isNull = true;
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = ReadError{parseError.errorString() +
                                 QStringLiteral(" at offset %1").arg(parseError.offset)};
        return result;
    }
    if (!document.isObject()) {
        result.error = ReadError{
            QStringLiteral("expected an object of class %1").arg(object.classRecord().name)};
        return result;
    }
    ReadError error;
    if (!readObject(QJsonValue(document.object()), object, 1, error))
        result.error = error;
    return result;
}

} // namespace dto
