#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class QDBusAbstractInterface;

// Requests to the platform's system manager through the clients of DBusManager. All but the
// property reads are sent without waiting: the reply, an error or no answer at all is never
// seen, and none of them logs.

// Property reads never wait: they answer what the system manager last published
// (SysManagerProperties), false or empty while nothing is known or it is gone.

// The property of the client's interface and object; invalid while no value is known.
QVariant readSysManagerProperty(const QDBusAbstractInterface& client, const QString& name);
// Starts following the properties the station reads, so that their first reader finds them.
void followSysManagerProperties();

bool isTimeSynchronized();
bool hasWanConnection();
// For whoever needs the value: at once when it is known or the system manager is known to be
// silent, else once the read answers or times out.
void fetchTimeSynchronized(const std::function<void(bool)>& done);
void fetchWanConnection(const std::function<void(bool)>& done);
// The station's LAN address; empty when the system manager does not answer within the
// peer-call time-out.
QString lanIpAddress();

void restartRfidcd();
void syncHwClock();
void restartEvseManager();
void startService(const QString& name);
void stopService(const QString& name);
void restartService(const QString& name);
void resetSystem(const QString& reason);
void softResetSystem(const QString& reason);
void disableCoreDumps();
void clearCoreDumps();
void reduceCoreDumps();
// "setup", then "reduce".
void setupCoreDumps();
// 1 starts the broker without security, 2 with pre-shared keys; other values start nothing.
bool startMqttBroker(int security);
