#pragma once

#include <QString>

// The indicator daemon's own bus name, object and interface, and the peers it follows.
namespace FlarionBus {
inline const QString LedManagerService = QStringLiteral("com.halvern.ledmanager");
inline const QString LedManagerPath = QStringLiteral("/LedManager");
} // namespace FlarionBus
