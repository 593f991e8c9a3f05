/*
 * Sets the process-wide Qt message pattern, where the latest call wins, and copies strings into
 * fixed buffers.
 */
#include "logpatterns.h"

#include <QString>
#include <QtGlobal>

#include <cstring>

void installJournalMessagePattern()
{
    // The digits are syslog priorities, lower being more severe: a warning in category "bus"
    // starts with "<4>[bus]".
    qSetMessagePattern(QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}"
                                      "%{if-warning}<4>%{endif}%{if-critical}<3>%{endif}"
                                      "%{if-fatal}<2>%{endif}[%{category}] %{message}"));
}

void installSilentMessagePattern()
{
    qSetMessagePattern(QString());
}

void installConsoleMessagePattern()
{
    // The colour is reset after the message, so it does not run into the next line.
    qSetMessagePattern(QStringLiteral("%{appname} %{time} "
                                      "%{if-warning}\33[1;33m%{endif}%{if-critical}\33[31m%{endif}"
                                      "%{if-fatal}\33[31m%{endif}"
                                      "[%{category}] %{message}"
                                      "%{if-warning}\33[0m%{endif}%{if-critical}\33[0m%{endif}"
                                      "%{if-fatal}\33[0m%{endif}"));
}

char* copyString(char* buffer, int size, const std::string& source)
{
    if (size <= 0)
        return buffer;
    std::strncpy(buffer, source.c_str(), static_cast<size_t>(size));
    // strncpy adds no zero byte when the source fills the buffer: with size 4, "abcdef" ends up as
    // "abc".
    buffer[size - 1] = '\0';
    return buffer;
}
