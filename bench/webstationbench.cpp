// The whole API as the program assembles it, on the real Vantrel and the outlet daemon's
// stand-in on a private bus, for load tests of the endpoints that read station data.
// vt-bench-webstation <folder>: prints "port=<https port>" and the cookie of a session for
// 127.0.0.1 on a line beginning with "session="; runs until SIGTERM or SIGINT.
#include "dbustimings.h"
#include "outletstatecache.h"
#include "stationrun.h"
#include "webapptestsupport.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int g_quitPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_quitPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <work folder>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (::pipe(g_quitPipe) != 0)
        return 1;
    QSocketNotifier quit(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    StationRun station;
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    QString error;
    if (!station.prepare(options, &error) ||
        !writeUsersFile(station.root() + "/mnt/data/etc/zadevivezava.auth",
                        {{"bench", "benchpass1"}}) ||
        !station.startPrograms(&error)) {
        std::fprintf(stderr, "station: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("VT_ROOT", station.root().toLocal8Bit());
    // wrk opens every connection from one address.
    ServerLimits limits;
    limits.maxPerAddress = limits.maxConnections;
    TestApp web;
    // The outlet states as the program serves them: from the cache.
    if (!web.start(QString::fromLocal8Bit(argv[1]), {}, &error, limits,
                   OutletStateCache::DefaultRefreshMs)) {
        std::fprintf(stderr, "web: %s\n", qPrintable(error));
        return 1;
    }
    const QString session = web.session({"bench", "benchpass1"});
    if (session.isEmpty()) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    std::printf("port=%d\n%s\n", web.port(), qPrintable(session));
    std::fflush(stdout);
    return app.exec();
}
