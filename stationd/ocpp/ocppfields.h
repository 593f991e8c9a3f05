#pragma once

#include "ocppwserror.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Readers of one field of an OCPP payload. Each raises its one error kind, naming the key; an
// absent key is a missing required field (OccurenceConstraintViolation): optional fields are
// read only where the payload holds them.
namespace Ocpp {

void requireField(const QJsonObject& object, const QString& key);
QString getString(const QJsonObject& object, const QString& key);
// A whole number within the 32-bit range; one beyond it is no integer, so that a huge id never
// wraps to 0 and addresses the whole station.
int getInt(const QJsonObject& object, const QString& key);
double getDouble(const QJsonObject& object, const QString& key);
// An ISO 8601 date-time text.
QDateTime getDateTime(const QJsonObject& object, const QString& key);
// A date-time not earlier than the station's present time.
QDateTime getFutureDateTime(const QJsonObject& object, const QString& key);
QJsonObject getObject(const QJsonObject& object, const QString& key);
QStringList getStringList(const QJsonObject& object, const QString& key);

// The object as compact JSON text.
QString toJsonText(const QJsonObject& object);
// The object a text holds: empty for an array or text that does not parse. ok, when given,
// tells whether the text parsed (an array too).
QJsonObject parseJsonObject(const QString& text, bool* ok = nullptr);
// The configured endpoint is wss.
bool isSecureEndpoint();

} // namespace Ocpp
