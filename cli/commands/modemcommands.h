#pragma once

#include <QStringList>

// The cellular modem and its SIM card, through the system manager.
bool showModemStatus(QStringList words, QStringList arguments);
bool setSimLock(QStringList words, QStringList arguments);
