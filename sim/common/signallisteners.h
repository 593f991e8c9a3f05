#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

// The connections that have asked the bus for a signal (a match rule naming its interface and
// member), by unique name, from the bus's own statistics. A connection keeps one rule however
// many receivers it serves, so this says who listens, not how often. On failure, empty with
// the reason in error.
QStringList signalListeners(const QDBusConnection& bus, const QString& interface,
                            const QString& member, QString* error = nullptr);
