#pragma once

#include <QString>

// Bus names, object paths and interface names that more than one program uses.
namespace BusNames {
inline const QString StationCore = QStringLiteral("com.halvern.stationcore");
// Released at exit for older peers; never claimed.
inline const QString StationCoreLegacy = QStringLiteral("com.orvex.stationcore");
inline const QString SysManager = QStringLiteral("com.orvex.sysmanager");
inline const QString SlaveController = QStringLiteral("com.orvex.slavecontroller");
inline const QString LedManager = QStringLiteral("com.halvern.ledmanager");
inline const QString WebBackend = QStringLiteral("com.orvex.webbackend");
} // namespace BusNames

namespace SysManagerPaths {
inline const QString System = QStringLiteral("/System");
inline const QString Management = QStringLiteral("/com/orvex/sysmanager/System/Management");
inline const QString Modem = QStringLiteral("/com/orvex/sysmanager/Network/Modem");
inline const QString Network = QStringLiteral("/com/orvex/sysmanager/Network");
inline const QString Mdns = QStringLiteral("/com/orvex/sysmanager/Network/mdns");
} // namespace SysManagerPaths
