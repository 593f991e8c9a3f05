#include "flarionsettings.h"

#include "flarionpaths.h"

#include <QSettings>

namespace {
QVariant readKey(const QString& file, const QString& key, const QVariant& fallback = {})
{
    // A fresh reader per call; QSettings itself reads the file again once its size or time changed.
    const QSettings settings(file, QSettings::IniFormat);
    return settings.value(key, fallback);
}
} // namespace

FlarionSettings& FlarionSettings::instance()
{
    static FlarionSettings settings;
    return settings;
}

int FlarionSettings::lightIntensity() const
{
    return readKey(FlarionPaths::vantrelIni(), QStringLiteral("ocpp/LightIntensity")).toInt();
}

bool FlarionSettings::keepGreenPlugLitWhenUnavailable() const
{
    return readKey(FlarionPaths::vantrelIni(), QStringLiteral("KeepGreenPlugLitWhenUnavailable"),
                   false)
        .toBool();
}

int FlarionSettings::outletSize() const
{
    return readKey(FlarionPaths::platformIni(), QStringLiteral("outlet/size"), 2).toInt();
}
