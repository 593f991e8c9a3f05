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
    return SettingValue(Setting::defaultValue(setting.type()));
}

void SessionSettings::setReader(Reader reader)
{
    _reader() = std::move(reader);
}
