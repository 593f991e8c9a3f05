/*
 * Asks the bus daemon for its table of match rules, keyed by connection name, and picks the
 * connections that have a rule naming both the interface and the member.
 */
#include "signallisteners.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QMap>

QStringList signalListeners(const QDBusConnection& bus, const QString& interface,
                            const QString& member, QString* error)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        if (error)
            *error = reply.errorMessage();
        return {};
    }
    QMap<QString, QStringList> rules;
    reply.arguments().first().value<QDBusArgument>() >> rules;
    // The closing quote is part of the pattern, so looking for member='Foo' does not find a rule
    // for 'FooBar'.
    const QString wantedInterface = QStringLiteral("interface='%1'").arg(interface);
    const QString wantedMember = QStringLiteral("member='%1'").arg(member);
    QStringList listeners;
    for (auto it = rules.cbegin(); it != rules.cend(); ++it) {
        for (const QString& rule : it.value()) {
            if (rule.contains(wantedInterface) && rule.contains(wantedMember)) {
                listeners.append(it.key());
                // One matching rule is enough; going on could list the same connection twice.
                break;
            }
        }
    }
    return listeners;
}
