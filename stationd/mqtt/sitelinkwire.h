#pragma once

#include <QByteArray>
#include <QString>

// The site link's wire forms: topics both ways, numeric payloads, the outlet configuration
// object and the command.
namespace SiteLinkWire {
QString stationTopic(const QString& station, const QString& kind);
QString outletTopic(const QString& station, int port, const QString& kind);
QString phaseTopic(const QString& station, int port, const QString& kind, int phase);

// At most 6 significant digits, "nan" when unknown.
QByteArray currentPayload(double amps);

// A topic as the node reads it; port 0 when the topic names none.
struct NodeTopic {
    bool valid = false;
    int port = 0;
    QString kind;
};
NodeTopic readNodeTopic(const QString& topic);

// A topic as the controller reads it: the outlet key "<station>:<1|2>", the kind, the phase.
struct ReportTopic {
    bool valid = false;
    QString outlet;
    QString kind;
    int phase = 0; // 1 to 3 when the last level is one
};
ReportTopic readReportTopic(const QString& topic);

struct OutletConfiguration {
    int fuseRating = 0;
    int minAllowedCurrent = 0;
    QString outletType;
    bool phaseConnected[3] = {false, false, false};
    bool phaseSwitching = false;
    int primaryPhase = 0;
    QString platform;
};
QByteArray configurationPayload(const OutletConfiguration& configuration);
// Any layout; a missing key reads as 0 or false, a payload that is no object as empty.
OutletConfiguration readConfiguration(const QByteArray& payload);

struct Command {
    QString word;
    QString argument;
};
Command readCommand(const QByteArray& payload);
QByteArray firmwareUpgradeCommand(const QString& address, bool zevPlatform, int firmwarePort);
} // namespace SiteLinkWire
