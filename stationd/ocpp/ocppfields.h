#pragma once

#include "ocppwserror.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Readers of one field of an OCPP payload. Each raises its one error kind, naming the key; an
// absent key reads as an undefined value, so only requireField answers it with
// FormationViolation.
namespace Ocpp {

void requireField(const QJsonObject& object, const QString& key);
QString getString(const QJsonObject& object, const QString& key);
// A whole number; one beyond the 32-bit range reads as 0.
int getInt(const QJsonObject& object, const QString& key);
double getDouble(const QJsonObject& object, const QString& key);
// An ISO 8601 date-time text.
QDateTime getDateTime(const QJsonObject& object, const QString& key);
// A date-time not earlier than the station's present time.
QDateTime getFutureDateTime(const QJsonObject& object, const QString& key);
QJsonObject getObject(const QJsonObject& object, const QString& key);
QStringList getStringList(const QJsonObject& object, const QString& key);

} // namespace Ocpp
