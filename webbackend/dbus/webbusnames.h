#pragma once

#include "busnames.h"

#include <QString>

// Objects of other programs that only the web backend reaches; the rest are in busnames.h.
namespace WebBusPaths {
inline const QString DiagnosticManager = QStringLiteral("/DiagnosticManager");
inline const QString KnFirmwareManager = QStringLiteral("/KNFirmwareManager");
inline const QString Kirnet = QStringLiteral("/com/orvex/vantrel/Kirnet");
inline const QString Wifi = QStringLiteral("/com/orvex/sysmanager/Network/Wifi");
inline const QString WebBackend = QStringLiteral("/com/orvex/webbackend");
} // namespace WebBusPaths

namespace WebBusInterfaces {
inline const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString Kirnet = QStringLiteral("com.orvex.vantrel.kirnet");
inline const QString WebBackend = QStringLiteral("com.orvex.webbackend");
} // namespace WebBusInterfaces
