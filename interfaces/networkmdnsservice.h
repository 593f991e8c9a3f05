#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One service found by the system manager's mDNS browser; travels as (sssssqas).
struct NetworkMdnsService {
    QString name;
    // Filled by the system manager; nothing here reads them.
    QString extra1;
    QString extra2;
    QString extra3;
    QString address;
    quint16 port = 0;
    QStringList txt;

    bool operator==(const NetworkMdnsService&) const = default;

    // Meta-types and D-Bus marshalling of the record and of its list. Safe to call again.
    static void registerDBusTypes();
};

QDBusArgument& operator<<(QDBusArgument& argument, const NetworkMdnsService& service);
const QDBusArgument& operator>>(const QDBusArgument& argument, NetworkMdnsService& service);

Q_DECLARE_METATYPE(NetworkMdnsService)
