/*
 * Translates node topics to and from their names and renders a node message as one line of text
 * for logs. The switch in knNodeTopicName is the only list of names; the reverse table is built
 * from it on first use, so the two directions cannot drift apart.
 */
#include "knnodemessage.h"

#include <QHash>

namespace {
const QHash<QString, KnNodeTopic>& topicsByName()
{
    static const QHash<QString, KnNodeTopic> topics = [] {
        QHash<QString, KnNodeTopic> table;
        // Relies on the topics being numbered without gaps from AssignedCurrent to StationFuse. A
        // topic outside that range would have a name but not be found by it.
        for (int value = int(KnNodeTopic::AssignedCurrent); value <= int(KnNodeTopic::StationFuse);
             ++value)
            table.insert(knNodeTopicName(KnNodeTopic(value)), KnNodeTopic(value));
        return table;
    }();
    return topics;
}
} // namespace

QString knNodeTopicName(KnNodeTopic topic)
{
    switch (topic) {
    case KnNodeTopic::AssignedCurrent:
        return QStringLiteral("AssignedCurrent");
    case KnNodeTopic::PhaseOutput:
        return QStringLiteral("PhaseOutput");
    case KnNodeTopic::FallbackCurrent:
        return QStringLiteral("FallbackCurrent");
    case KnNodeTopic::CommunicationTimeout:
        return QStringLiteral("CommunicationTimeout");
    case KnNodeTopic::FallbackOutput:
        return QStringLiteral("FallbackOutput");
    case KnNodeTopic::Command:
        return QStringLiteral("Command");
    case KnNodeTopic::StationPhaseRotation:
        return QStringLiteral("StationPhaseRotation");
    case KnNodeTopic::StationFuse:
        return QStringLiteral("StationFuse");
    case KnNodeTopic::None:
        break;
    }
    return QStringLiteral("Unknown");
}

KnNodeTopic knNodeTopicFromString(const QString& name)
{
    return topicsByName().value(name, KnNodeTopic::None);
}

QString KnNodeMessage::toString() const
{
    // The arguments go in as one call, so a "%1" inside the payload is printed as it is and not
    // replaced.
    return QStringLiteral("Resource: %1, Port: %2, Message: %3")
        .arg(knNodeTopicName(resource), port ? QString::number(*port) : QStringLiteral("n/a"),
             QString::fromUtf8(payload));
}

QDebug operator<<(QDebug debug, const KnNodeMessage& message)
{
    return debug << message.toString();
}
