/*
 * Appends compact JSON text to the writer's buffer. object walks the class's field list and lets
 * each field write itself; any picks the form from the type stored in the variant and hands parsed
 * JSON to writeJsonValue. Both number overloads share writeFloating, which prints non-finite
 * values as null. Commas are placed by the code that walks a container, so string or number adds
 * just its own value.
 */
#include "jsonwriter.h"

#include "dtoobject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dto {

namespace {

template <typename F> void writeFloating(QByteArray& out, F value)
{
    if (!std::isfinite(value)) {
        // JSON has no such numbers.
        out += "null";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view shortest(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = shortest.find('e');
    // std::to_chars takes the exponent form when it is shorter, even for 100000, which comes out
    // as 1e+05; such whole numbers are spelled out below. A fraction keeps its exponent, as in
    // 1.5e-07.
    if (value != std::trunc(value) || e == std::string_view::npos) {
        out.append(shortest.data(), static_cast<qsizetype>(shortest.size()));
        return;
    }
    // A whole number: its shortest digits without the exponent ("3.4e+38" is 34 and 37 zeros).
    std::string digits;
    int pointAt = -1;
    for (std::size_t i = 0; i < e; ++i) {
        if (shortest[i] == '.')
            pointAt = static_cast<int>(digits.size()) - (digits.size() && digits[0] == '-' ? 1 : 0);
        else
            digits += shortest[i];
    }
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        digits.erase(0, 1);
    const int exponent = std::atoi(shortest.data() + e + 1);
    // For 1.5e+10 the digits are 15, the point is after 1 digit and the exponent is 10: 11 integer
    // digits, so 9 zeros follow.
    const int integerDigits = (pointAt < 0 ? static_cast<int>(digits.size()) : pointAt) + exponent;
    if (negative)
        out += '-';
    out += QByteArray::fromStdString(digits);
    for (int i = static_cast<int>(digits.size()); i < integerDigits; ++i)
        out += '0';
}

void writeJsonValue(JsonWriter& writer, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        writer.boolean(value.toBool());
        break;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        writer.number(number);
        break;
    }
    case QJsonValue::String:
        writer.string(value.toString());
        break;
    case QJsonValue::Array:
        // Qt prints the whole array, so skipNulls does not reach the nulls inside.
        writer.out() += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        break;
    case QJsonValue::Object:
        writer.out() += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        break;
    default:
        writer.null();
    }
}

} // namespace

void JsonWriter::string(const QString& text)
{
    // Qt's encoding of one string: "/" and non-ASCII characters as they are.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The brackets of the one-item array are cut off: ["a"] is 5 bytes, of which 3 are kept.
    m_out.append(array.constData() + 1, array.size() - 2);
}

void JsonWriter::number(float value)
{
    writeFloating(m_out, value);
}

void JsonWriter::number(double value)
{
    writeFloating(m_out, value);
}

void JsonWriter::any(const Any& value)
{
    if (!value.isValid() || value.isNull()) {
        null();
        return;
    }
    // The id of a type declared with Q_DECLARE_METATYPE is given at run time, so it can't be a
    // case label. The text goes in as it is and must be complete JSON.
    if (value.metaType() == QMetaType::fromType<RawJson>()) {
        m_out += value.value<RawJson>().text;
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
        string(value.toString());
        return;
    case QMetaType::Bool:
        boolean(value.toBool());
        return;
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        integer(value.toLongLong());
        return;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Through a signed type, 18446744073709551615 would print as -1.
        unsignedInteger(value.toULongLong());
        return;
    case QMetaType::Float:
        // Widened to double first, 0.1f would print as 0.10000000149011612.
        number(value.toFloat());
        return;
    case QMetaType::Double:
        number(value.toDouble());
        return;
    case QMetaType::QJsonValue:
        writeJsonValue(*this, value.toJsonValue());
        return;
    case QMetaType::QJsonArray:
        writeJsonValue(*this, QJsonValue(value.toJsonArray()));
        return;
    case QMetaType::QJsonObject:
        writeJsonValue(*this, QJsonValue(value.toJsonObject()));
        return;
    default:
        // A type without a case above is written as null.
        null();
    }
}

void JsonWriter::object(const DtoObject& object)
{
    m_out += '{';
    bool first = true;
    for (const FieldInfo& field : object.classRecord().fields) {
        if (m_skipNulls && field.isNull(object))
            continue;
        // Depends on fields written, not visited, so skipping a leading null field leaves no stray
        // comma.
        if (!first)
            m_out += ',';
        first = false;
        string(field.jsonName);
        m_out += ':';
        field.write(object, *this);
    }
    m_out += '}';
}

} // namespace dto
