#pragma once

#include <QString>
#include <QStringList>

// The state of the station's programs: the outlet controllers, the station as a whole, the
// Modbus meters.
bool showEmbeddedControllers(QStringList words, QStringList arguments);
bool showSystemStatus(QStringList words, QStringList arguments);
bool showModbusMeters(QStringList words, QStringList arguments);

QString chargeStateName(int chargeState);
QString connectorTypeName(int connectorType);
