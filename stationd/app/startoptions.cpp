#include "startoptions.h"

#include "stationpaths.h"

#include <QLatin1StringView>

StartOptions StartOptions::parse(const QStringList& arguments)
{
    static constexpr QLatin1StringView config("--config=");
    static constexpr QLatin1StringView platform("--platform=");
    static constexpr QLatin1StringView dbpath("--dbpath=");

    StartOptions options;
    for (const QString& argument : arguments) {
        if (argument.startsWith(config)) {
            options.configGiven = true;
            options.configPath = argument.mid(config.size());
        } else if (argument.startsWith(platform)) {
            options.platformGiven = true;
            options.platformPath = argument.mid(platform.size());
        } else if (argument.startsWith(dbpath)) {
            options.dbPath = argument.mid(dbpath.size());
        }
    }
    return options;
}

DatabaseDir resolveDatabaseDir(const StartOptions& options)
{
    if (!options.dbPath.isEmpty())
        return {options.dbPath, false};
    const QString fromEnv = QString::fromLatin1(qgetenv("VT_DB"));
    if (!fromEnv.isEmpty())
        return {fromEnv, false};
    return {StationPaths::databaseDir(), true};
}
