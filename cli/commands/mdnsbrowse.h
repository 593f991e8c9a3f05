#pragma once

#include <QString>
#include <QStringList>

// Controllers, stations and Modbus devices announced on the network, found by the system
// manager.
bool mdnsBrowse(QStringList words, QStringList arguments);

// The value of the first TXT entry that begins with the key, read from one character after the
// key; "-" when none does.
QString txtValue(const QStringList& entries, const QString& key);
