/*
 * Calls the node manager over D-Bus and turns its replies and signals into text that a test can
 * compare. Calls are sent asynchronously while the event loop runs, because a service living in
 * the same thread could not answer a blocked caller. call() returns the raw message, and reply()
 * builds its string from that. Signals are collected only after subscribe(), and they too arrive
 * only while the loop runs.
 */
#pragma once

#include "busnames.h"
#include "callformat.h"
#include "interfacexml.h"
#include "signalrecorder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QTest>
#include <QVariantList>

// A client of /nodemanager on a bus connection of its own, so that the service may run in the
// test's own event loop: every call waits for its reply by running that loop. Replies and
// signals are compared in the stand-ins' call format ("name(arg, ...)").
class NodeManagerClient {
public:
    // The connection's name is fixed, and Qt returns the existing connection for a known name, so
    // just one client may be alive at a time.
    NodeManagerClient(const QString& address, const QString& service)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("nodemanager client")))
        , m_service(service)
    {}
    ~NodeManagerClient()
    {
        // Releases the name, so that the next client opens a new connection to the address it was
        // given.
        QDBusConnection::disconnectFromBus(QStringLiteral("nodemanager client"));
    }

    QDBusConnection& connection() { return m_connection; }

    QDBusMessage call(const QString& method, const QVariantList& arguments = {},
                      int timeoutMs = 3000)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(m_service, SlaveControllerPaths::NodeManager,
                                           SlaveControllerInterfaces::NodeManager, method);
        message.setArguments(arguments);
        // The bus timeout is five seconds longer than the wait below. With the default of 3000 ms
        // the wait ends first, so a silent service yields an empty message and not a timeout error
        // from the bus.
        QDBusPendingCall pending = m_connection.asyncCall(message, timeoutMs + 5000);
        QTest::qWaitFor([&] { return pending.isFinished(); }, timeoutMs);
        // A default-constructed message has the type InvalidMessage, which reply() turns into "no
        // reply".
        return pending.isFinished() ? pending.reply() : QDBusMessage();
    }

    // The reply's arguments, or the error's name.
    QString reply(const QString& method, const QVariantList& arguments = {})
    {
        const QDBusMessage answer = call(method, arguments);
        if (answer.type() == QDBusMessage::ErrorMessage)
            return answer.errorName();
        if (answer.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("no reply");
        // A reply without arguments gives an empty string, which stays distinct from "no reply".
        QStringList parts;
        for (const QVariant& argument : answer.arguments())
            parts << CallFormat::value(argument);
        return parts.join(QStringLiteral(", "));
    }

    // Records every signal of the interface from now on.
    bool subscribe()
    {
        // The empty service accepts any sender and the empty name any member of the interface. The
        // slot takes the whole message, so signals of every signature fit it.
        return m_connection.connect(QString(), SlaveControllerPaths::NodeManager,
                                    SlaveControllerInterfaces::NodeManager, QString(), &m_signals,
                                    SLOT(record(QDBusMessage)));
    }
    // "Member(args)" of the signals so far, without the interface.
    QStringList signalsReceived() const
    {
        QStringList texts;
        // The extra 1 skips the dot between interface and member, leaving "Member(args)".
        for (const QDBusMessage& message : m_signals.messages)
            texts << CallFormat::call(message).mid(SlaveControllerInterfaces::NodeManager.size() +
                                                   1);
        return texts;
    }
    // A reference to the live list: it grows as signals arrive and is emptied by clearSignals(),
    // so copy it to keep a snapshot.
    const QList<QDBusMessage>& signalMessages() const { return m_signals.messages; }
    void clearSignals() { m_signals.messages.clear(); }

private:
    QDBusConnection m_connection;
    QString m_service;
    SignalRecorder m_signals;
};

inline QVariant port(int number)
{
    // The type matters on the bus: uchar is sent as a byte, whereas an int would be a 32-bit
    // argument with a different signature. Numbers above 255 wrap, so 256 becomes 0.
    return QVariant::fromValue(uchar(number));
}

// Methods, signals and the property of the interface, each as "kind name(signature...)".
inline QStringList members(const QString& xml)
{
    return InterfaceXml::members(xml, SlaveControllerInterfaces::NodeManager);
}

// Kept in alphabetical order, like MeterKeys, so that it can be compared directly with the result
// of sorted(); a new key belongs at its sorted place.
inline const QStringList ControllerKeys{
    QStringLiteral("charge_state"), QStringLiteral("connector_type"), QStringLiteral("cp_state"),
    QStringLiteral("ev_current_assignment"), QStringLiteral("fuse_ok")};
inline const QStringList MeterKeys{QStringLiteral("current1"),
                                   QStringLiteral("current2"),
                                   QStringLiteral("current3"),
                                   QStringLiteral("energymeter_status"),
                                   QStringLiteral("frequency"),
                                   QStringLiteral("last_update"),
                                   QStringLiteral("power"),
                                   QStringLiteral("power_factor1"),
                                   QStringLiteral("power_factor2"),
                                   QStringLiteral("power_factor3"),
                                   QStringLiteral("session_energy"),
                                   QStringLiteral("session_energy_exported"),
                                   QStringLiteral("status"),
                                   QStringLiteral("total_energy"),
                                   QStringLiteral("total_energy_exported"),
                                   QStringLiteral("voltage1"),
                                   QStringLiteral("voltage2"),
                                   QStringLiteral("voltage3")};

// Takes a copy, so the caller's list keeps its order.
inline QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
