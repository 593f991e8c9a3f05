/*
 * Answers settings through one process-wide reader, built on first use, and falls back to defaults
 * while it is empty.
 */
#include "sessionsettings.h"

SessionSettings::Reader& SessionSettings::_reader()
{
    static Reader reader;
    return reader;
}

SettingValue SessionSettings::value(Setting setting)
{
    const Reader& reader = _reader();
    if (reader)
        return reader(setting);
    return SettingValue::defaultOf(setting);
}

void SessionSettings::setReader(Reader reader)
{
    _reader() = std::move(reader);
}
