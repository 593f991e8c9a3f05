#pragma once

#include <QString>

#include <functional>

// The central-system link's lines for the system log (facility auth). Every one passes here, so
// that tests can read them instead of the machine's log.
namespace Ocpp::SystemLog {

// The most of a peer's text a log line carries (a frame, an error text): a whole ordinary frame,
// yet never a megabyte line.
constexpr qsizetype MaxLoggedChars = 8192;
// The text cut to MaxLoggedChars, a cut one ending in how long it was.
QString bounded(const QString& text);

// Writes format, which holds one "%s", with argument as that one string: the argument is never
// read as a format.
void alert(const char* format, const QString& argument);
void info(const char* format, const QString& argument);

// Receives (priority, line) in place of the system log; an empty sink restores it.
using Sink = std::function<void(int priority, const QString& line)>;
void setSink(Sink sink);

} // namespace Ocpp::SystemLog
