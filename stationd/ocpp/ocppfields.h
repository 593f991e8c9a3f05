#pragma once

#include "ocppwserror.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <initializer_list>

// Readers of one field of an OCPP payload. Each raises its one error kind, naming the key; an
// absent key is a missing required field (OccurenceConstraintViolation): optional fields are
// read only where the payload holds them.
namespace Ocpp {

// The longest texts OCPP 1.6's schemas allow (CiString20Type to CiString500Type; an idTag is a
// CiString20Type).
namespace MaxLength {
constexpr qsizetype IdTag = 20;
constexpr qsizetype CiString25 = 25;
constexpr qsizetype CiString50 = 50;
constexpr qsizetype CiString255 = 255;
constexpr qsizetype CiString500 = 500;
} // namespace MaxLength

void requireField(const QJsonObject& object, const QString& key);
QString getString(const QJsonObject& object, const QString& key);
// A text of at most maxLength characters; a longer one is a PropertyConstraintViolation naming
// the field, as the schema's maxLength is.
QString getString(const QJsonObject& object, const QString& key, qsizetype maxLength);
// The position of the text among the enumeration's words, compared case-sensitively; any other
// text is a PropertyConstraintViolation "%1 is not a valid enum value".
int getEnum(const QJsonObject& object, const QString& key,
            std::initializer_list<const char*> words);
int enumIndex(const QString& text, std::initializer_list<const char*> words);
// An absolute URI: a scheme, then what it addresses.
QString getUri(const QJsonObject& object, const QString& key);
// A whole number within the 32-bit range; one beyond it is no integer, so that a huge id never
// wraps to 0 and addresses the whole station.
int getInt(const QJsonObject& object, const QString& key);
double getDouble(const QJsonObject& object, const QString& key);
// An RFC 3339 date-time text: a whole date and time, then Z or an offset. One without zone is
// still read, as local time: profiles.json of earlier versions may hold such times.
QDateTime getDateTime(const QJsonObject& object, const QString& key);
// A date-time not earlier than the station's present time.
QDateTime getFutureDateTime(const QJsonObject& object, const QString& key);
QJsonObject getObject(const QJsonObject& object, const QString& key);
QJsonArray getArray(const QJsonObject& object, const QString& key);
// An element of the array under arrayKey that must be an object.
QJsonObject objectElement(const QJsonValue& element, const QString& arrayKey);
QStringList getStringList(const QJsonObject& object, const QString& key);
// Each element at most maxLength characters, as getString with a length holds it.
QStringList getStringList(const QJsonObject& object, const QString& key, qsizetype maxLength);

// The object as compact JSON text.
QString toJsonText(const QJsonObject& object);
// The object a text holds: empty for an array or text that does not parse. ok, when given,
// tells whether the text parsed (an array too).
QJsonObject parseJsonObject(const QString& text, bool* ok = nullptr);
// The configured endpoint is wss.
bool isSecureEndpoint();

} // namespace Ocpp
