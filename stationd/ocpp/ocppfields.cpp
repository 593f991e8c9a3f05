#include "ocppfields.h"

#include "logging.h"
#include "ocppsetting.h"
#include "systemclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace Ocpp {
namespace {
// OCPP's CiString50Type.
constexpr qsizetype InfoLength = 50;

QString message(const char* text, const QString& key)
{
    return QString::fromLatin1(text).arg(key);
}
} // namespace

using namespace OcppWsError;

void requireField(const QJsonObject& object, const QString& key)
{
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

QString getString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    if (!value.isString())
        throw TypeConstraintViolation(message("Field '%1' does not contain a string", key));
    QString text = value.toString();
    if (key == QLatin1String("info") && text.size() > InfoLength) {
        qCWarning(lcOcppUtil) << "getString"
                              << "Info field exceeds 50 characters, truncating... (Info is "
                                 "CiString50Type) was: "
                              << text;
        text.truncate(InfoLength);
    }
    return text;
}

int getInt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number || std::ceil(number) != number)
        throw TypeConstraintViolation(message("Field '%1' does not contain an integer", key));
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw TypeConstraintViolation(message("Field '%1' does not contain an integer", key));
    return int(number);
}

double getDouble(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    if (!value.isDouble())
        throw TypeConstraintViolation(message("Field '%1' does not contain a double", key));
    return value.toDouble();
}

QDateTime getDateTime(const QJsonObject& object, const QString& key)
{
    const QDateTime time = QDateTime::fromString(getString(object, key), Qt::ISODateWithMs);
    if (!time.isValid())
        throw TypeConstraintViolation(
            message("Field '%1' does not contain a well formed date-time string", key));
    return time;
}

QDateTime getFutureDateTime(const QJsonObject& object, const QString& key)
{
    const QDateTime time = getDateTime(object, key);
    if (time < SystemClock::current().currentUtc())
        throw PropertyConstraintViolation(
            message("Field '%1' does not contain a future date", key));
    return time;
}

QJsonObject getObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    if (!value.isObject())
        throw TypeConstraintViolation(message("Field '%1' does not contain an object", key));
    return value.toObject();
}

QStringList getStringList(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = requiredValue(object, key);
    if (!value.isArray())
        throw TypeConstraintViolation(message("Field '%1' does not contain an array", key));
    QStringList texts;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            throw TypeConstraintViolation(
                message("Element within array '%1' is not a string", key));
        texts << element.toString();
    }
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
    if (ok)
        *ok = error.error == QJsonParseError::NoError;
    return document.object();
}

bool isSecureEndpoint()
{
    const ConfigurationManager* configuration = ConfigurationManager::instance();
    const QString endpoint = configuration ? configuration->valueString(Setting::Endpoint)
                                           : Setting::defaultValue(Setting::Endpoint).toString();
    return endpoint.startsWith(QLatin1String("wss:"));
}

} // namespace Ocpp
