#pragma once

#include <QString>

// Wire names the tool uses that no other program shares yet.
namespace CliNames {
inline const QString DiagnosticManagerPath = QStringLiteral("/DiagnosticManager");
inline const QString KirnetPath = QStringLiteral("/com/orvex/vantrel/Kirnet");
} // namespace CliNames
