#pragma once

#include <QString>

// Where the echo peer answers on the private bus.
namespace EchoNames {
inline const QString Service = QStringLiteral("org.vantrel.test.echo");
inline const QString Path = QStringLiteral("/Echo");
inline const QString Interface = QStringLiteral("org.vantrel.test.Echo");
} // namespace EchoNames
