#include "vantrel.h"

#include "logging.h"
#include "startoptions.h"

#include <QtGlobal>

#ifndef VT_VERSION
#define VT_VERSION ""
#endif

namespace {

void printBanner()
{
    qCInfo(lcStation) << "Vantrel Version:" << VT_VERSION;
    qCInfo(lcStation);
    qCInfo(lcStation) << "Station controller of the AC charging station.";
    qCInfo(lcStation) << "Built with Qt" << QT_VERSION_STR << "running on" << qVersion();
    qCInfo(lcStation) << "Build date: " << __DATE__ << "@" << __TIME__;
    qCInfo(lcStation) << "Target board:"
                      << "zev";
}

} // namespace

int Vantrel::main(const QStringList& arguments)
{
    const StartOptions options = StartOptions::parse(arguments);

    printBanner();

    const DatabaseDir databaseDir = resolveDatabaseDir(options);
    if (databaseDir.fallback) {
        qCWarning(lcStation) << "int Vantrel::main(QStringList)"
                             << "Falling back to compiled in database path: " << databaseDir.path;
    }

    // The managers of the configuration store and of sessions are created here, in their
    // fixed order, as they are built.

    return 0;
}
