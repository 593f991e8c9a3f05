#pragma once

#include <QString>

// Where every stand-in offers its control interface, beside the bus name it stands in for.
namespace SimNames {
inline const QString ControlPath = QStringLiteral("/sim");
inline const QString ControlInterface = QStringLiteral("org.vantrel.sim.Control");
} // namespace SimNames
