/*
 * Reads typed values out of JSON objects and throws on whatever does not fit. The readers are
 * stacked: requiredValue checks presence, a basic reader checks the JSON type, and stricter ones
 * such as getUri, getEnum and getFutureDateTime call a basic reader before testing the value
 * itself. A caller therefore sees a missing field reported before a wrong type, and a wrong type
 * before a broken rule. getFutureDateTime also depends on the station clock, and isSecureEndpoint
 * on the configuration.
 */
#include "ocppfields.h"

#include "logging.h"
#include "ocppsetting.h"
#include "systemclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <limits>

namespace Ocpp {
namespace {
// OCPP's CiString50Type.
constexpr qsizetype InfoLength = 50;

QString message(const char* text, const QString& key)
{
    // With a single arg() call, a percent sign inside the key is not substituted again.
    return QString::fromLatin1(text).arg(key);
}
} // namespace

using namespace OcppWsError;

void requireField(const QJsonObject& object, const QString& key)
{
    // A key whose value is null counts as present, so an explicit null passes here and fails the
    // reader's type check instead.
    if (!object.contains(key))
        throw OccurenceConstraintViolation(message("Required field '%1' is missing", key));
}

namespace {
// A reader is only asked for a field the call must carry.
QJsonValue requiredValue(const QJsonObject& object, const QString& key)
{
    requireField(object, key);
    return object.value(key);
}
} // namespace

namespace {
// The schema counts characters, not UTF-16 units.
qsizetype characterCount(const QString& text)
{
    // Every surrogate pair has one low surrogate, so taking those off counts the pair once: an "a"
    // and an emoji are 3 units, less 1, so 2 characters.
    qsizetype count = text.size();
    for (QChar c : text)
        if (c.isLowSurrogate())
            --count;
    return count;
}

// Marked noreturn so that enumIndex can end in this call without returning a value.
[[noreturn]] void notAnEnumValue(const QString& text)
{
    throw PropertyConstraintViolation(QStringLiteral("%1 is not a valid enum value").arg(text));
}
} // namespace

QString getString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    // Tested before the conversion, because toString() gives a null string for any other type and
    // that would pass as an empty text.
    if (!value.isString())
        throw TypeConstraintViolation(message("Field '%1' does not contain a string", key));
    QString text = value.toString();
    // Only this key is shortened rather than refused, and its limit is in UTF-16 units. An info of
    // 60 units comes back as its first 50; under any other key the text stays whole.
    if (key == QLatin1String("info") && text.size() > InfoLength) {
        qCWarning(lcOcppUtil) << "getString"
                              << "Info field exceeds 50 characters, truncating... (Info is "
                                 "CiString50Type) was: "
                              << text;
        text.truncate(InfoLength);
    }
    return text;
}

QString getString(const QJsonObject& object, const QString& key, qsizetype maxLength)
{
    QString text = getString(object, key);
    if (characterCount(text) > maxLength)
        throw PropertyConstraintViolation(
            QStringLiteral("Field '%1' is longer than %2 characters").arg(key).arg(maxLength));
    return text;
}

int enumIndex(const QString& text, std::initializer_list<const char*> words)
{
    int index = 0;
    for (const char* word : words) {
        // The index follows the order of the list, so the words must stand in the order of the
        // values a caller maps them to. With the words "A" and "B", the text "B" gives 1 and "b"
        // throws.
        if (text == QLatin1String(word))
            return index;
        ++index;
    }
    notAnEnumValue(text);
}

int getEnum(const QJsonObject& object, const QString& key, std::initializer_list<const char*> words)
{
    return enumIndex(getString(object, key), words);
}

QString getUri(const QJsonObject& object, const QString& key)
{
    QString text = getString(object, key);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || (url.path().isEmpty() && url.authority().isEmpty()))
        throw PropertyConstraintViolation(
            message("Field '%1' does not contain an absolute URI", key));
    return text;
}

int getInt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number || std::ceil(number) != number)
        throw TypeConstraintViolation(message("Field '%1' does not contain an integer", key));
    // Must come before the cast, since converting a double beyond int's range is undefined. Both
    // limits are exact as doubles: 2147483647 passes, 2147483648 does not.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw TypeConstraintViolation(message("Field '%1' does not contain an integer", key));
    return int(number);
}

double getDouble(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    // A whole number such as 3 passes too, because Qt reports every JSON number as a double.
    if (!value.isDouble())
        throw TypeConstraintViolation(message("Field '%1' does not contain a double", key));
    return value.toDouble();
}

QDateTime getDateTime(const QJsonObject& object, const QString& key)
{
    // Static, so that the pattern is compiled once. It asks for more than Qt's ISO parser, which
    // would also take a date alone.
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})?$"));
    const QString text = getString(object, key);
    // The pattern checks only the layout; fromString checks the values, so a month 13 matches and
    // still ends as an invalid time.
    const QDateTime time = form.match(text).hasMatch()
                               ? QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs)
                               : QDateTime();
    if (!time.isValid())
        throw TypeConstraintViolation(
            message("Field '%1' does not contain a well formed date-time string", key));
    return time;
}

QDateTime getFutureDateTime(const QJsonObject& object, const QString& key)
{
    const QDateTime time = getDateTime(object, key);
    // A time equal to the present one is accepted. QDateTime compares moments, so a time with an
    // offset is weighed correctly against UTC.
    if (time < SystemClock::current().currentUtc())
        throw PropertyConstraintViolation(
            message("Field '%1' does not contain a future date", key));
    return time;
}

QJsonObject getObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    // toObject() would turn another type into an empty object, and the error would then blame a
    // field inside it.
    if (!value.isObject())
        throw TypeConstraintViolation(message("Field '%1' does not contain an object", key));
    return value.toObject();
}

QJsonArray getArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    if (!value.isArray())
        throw TypeConstraintViolation(message("Field '%1' does not contain an array", key));
    return value.toArray();
}

QJsonObject objectElement(const QJsonValue& element, const QString& arrayKey)
{
    if (!element.isObject())
        throw TypeConstraintViolation(
            message("Element within array '%1' is not an object", arrayKey));
    return element.toObject();
}

QStringList getStringList(const QJsonObject& object, const QString& key)
{
    QStringList texts;
    // One bad element rejects the whole list; an empty array gives an empty list.
    for (const QJsonValue& element : getArray(object, key)) {
        if (!element.isString())
            throw TypeConstraintViolation(
                message("Element within array '%1' is not a string", key));
        texts << element.toString();
    }
    return texts;
}

QStringList getStringList(const QJsonObject& object, const QString& key, qsizetype maxLength)
{
    // All types are checked before any length, so a number late in the array is reported ahead of
    // an overlong text at its start.
    QStringList texts = getStringList(object, key);
    for (const QString& text : std::as_const(texts))
        if (characterCount(text) > maxLength)
            throw PropertyConstraintViolation(
                QStringLiteral("Element within array '%1' is longer than %2 characters")
                    .arg(key)
                    .arg(maxLength));
    return texts;
}

QString toJsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject parseJsonObject(const QString& text, bool* ok)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Without ok a caller cannot tell a failed parse from an empty object, as both return the
    // same.
    if (ok)
        *ok = error.error == QJsonParseError::NoError;
    return document.object();
}

bool isSecureEndpoint()
{
    // Without a ConfigurationManager the setting's default value decides.
    const ConfigurationManager* configuration = ConfigurationManager::instance();
    const QString endpoint = configuration ? configuration->valueString(Setting::Endpoint)
                                           : Setting::defaultValue(Setting::Endpoint).toString();
    return endpoint.startsWith(QLatin1String("wss:"));
}

} // namespace Ocpp
