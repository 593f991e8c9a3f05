#pragma once

#include "networkmdnsservice.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The DNS-SD service types the stations announce and look up.
enum class MdnsServiceType {
    Knc = 0,    // the load-balancing controller station
    KnHome = 1, // the home variant's broker for external meters
    Modbus = 2, // the automation Modbus TCP server
    Cs = 3,     // a station in full load balancing
};

namespace mdns {

// "_knc._tcp" and so on; empty for a value outside the table.
QString serviceTypeString(MdnsServiceType type);

// Announcement and lookup of services through the system manager's mDNS interface; the
// station does no multicast DNS itself.
class MDnsService : public QObject {
    Q_OBJECT
public:
    // The one the start-up installed (see RootInstalled).
    static MDnsService& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(MDnsService* service);

    MDnsService() = default;

    // Sent without waiting; neither success nor failure is seen.
    void publishService(MdnsServiceType type, const QString& name, quint16 port,
                        const QStringList& txt);
    // Finishes exactly once with one list: the services found, empty on any failure. The
    // answer comes through the event loop: attach a continuation, never wait on it there.
    QFuture<QList<NetworkMdnsService>> resolveServiceType(MdnsServiceType type);
};

} // namespace mdns
