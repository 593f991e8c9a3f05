#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <optional>

// What a controller's message to a station sets; its name is the topic's last level.
enum class KnNodeTopic : int {
    None = 0,
    AssignedCurrent = 1,
    PhaseOutput = 2,
    FallbackCurrent = 3,
    CommunicationTimeout = 4,
    FallbackOutput = 5,
    Command = 6,
    StationPhaseRotation = 7,
    StationFuse = 8,
};

// "Unknown" for a value that is no topic, 0 included.
QString knNodeTopicName(KnNodeTopic topic);
// Exact and case-sensitive; None when no topic has the name.
KnNodeTopic knNodeTopicFromString(const QString& name);

// One message a station received from its controller.
struct KnNodeMessage {
    QByteArray payload;
    KnNodeTopic resource = KnNodeTopic::None;
    // Absent for a station-wide message.
    std::optional<int> port;

    // "Resource: AssignedCurrent, Port: 2, Message: 16"
    QString toString() const;
};

QDebug operator<<(QDebug debug, const KnNodeMessage& message);
