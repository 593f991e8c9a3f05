/*
 * Registers the record with Qt's meta-type and D-Bus systems and marshals it field by field.
 * Registration must come before the type is sent or received over D-Bus.
 */
#include "networkmdnsservice.h"

#include <QDBusMetaType>

void NetworkMdnsService::registerDBusTypes()
{
    // The static's initialiser runs on the first call only.
    static const bool registered = [] {
        qRegisterMetaType<NetworkMdnsService>("NetworkMdnsService");
        qRegisterMetaType<QList<NetworkMdnsService>>("QList<NetworkMdnsService>");
        qDBusRegisterMetaType<NetworkMdnsService>();
        qDBusRegisterMetaType<QList<NetworkMdnsService>>();
        return true;
    }();
    Q_UNUSED(registered);
}

QDBusArgument& operator<<(QDBusArgument& argument, const NetworkMdnsService& service)
{
    argument.beginStructure();
    argument << service.name << service.extra1 << service.extra2 << service.extra3
             << service.address << service.port << service.txt;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NetworkMdnsService& service)
{
    argument.beginStructure();
    // Same field order as the writer: D-Bus arguments are read by position, not by name.
    argument >> service.name >> service.extra1 >> service.extra2 >> service.extra3 >>
        service.address >> service.port >> service.txt;
    argument.endStructure();
    return argument;
}
