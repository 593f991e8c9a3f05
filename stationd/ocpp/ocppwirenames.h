#pragma once

#include <QString>

// The vendor ids and extension names the central-system link speaks.
namespace Ocpp::WireNames {
inline const QString HalvernVendor = QStringLiteral("se.halvern");
inline const QString OrvexVendor = QStringLiteral("com.orvex");
inline const QString ExtendedAuth = QStringLiteral("se.halvern.extendedauth");
inline const QString KnClientStatus = QStringLiteral("com.orvex.knclientstatus");
} // namespace Ocpp::WireNames
