/*
 * Builds each system log line from a format and one bounded argument, and hands it to the
 * installed sink or else to syslog.
 */
#include "systemlog.h"

#include <syslog.h>

namespace Ocpp::SystemLog {
namespace {
Sink& sink()
{
    static Sink current;
    return current;
}

void write(int priority, const char* format, const QString& text)
{
    const QString argument = bounded(text);
    if (sink()) {
        // The sink gets the finished line, so the placeholder is filled here.
        sink()(priority, QString::fromUtf8(format).replace(QLatin1String("%s"), argument));
        return;
    }
    syslog(LOG_AUTH | priority, format, argument.toUtf8().constData());
}
} // namespace

QString bounded(const QString& text)
{
    if (text.size() <= MaxLoggedChars)
        return text;
    // 10000 characters become the first 8192 plus "... (10000 characters)", slightly over the
    // bound.
    return text.left(MaxLoggedChars) + QStringLiteral("... (%1 characters)").arg(text.size());
}

void alert(const char* format, const QString& argument)
{
    write(LOG_ALERT, format, argument);
}

void info(const char* format, const QString& argument)
{
    write(LOG_INFO, format, argument);
}

void setSink(Sink newSink)
{
    sink() = std::move(newSink);
}

} // namespace Ocpp::SystemLog
