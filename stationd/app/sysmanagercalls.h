#pragma once

#include <QString>
#include <QVariant>

class QDBusAbstractInterface;

// Requests to the platform's system manager through the clients of DBusManager. All but the
// property reads are sent without waiting: the reply, an error or no answer at all is never
// seen, and none of them logs.

// Property reads block for at most the peer-call time-out (peercalls.h); an absent or hung
// system manager reads as false.

// The property of the client's interface and object, or an invalid value when it cannot be
// read in time.
QVariant readSysManagerProperty(const QDBusAbstractInterface& client, const QString& name);

bool isTimeSynchronized();
bool hasWanConnection();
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
