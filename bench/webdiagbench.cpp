// Resident memory of the web backend while it sends a diagnostics package of 1 MB and one of
// 50 MB, measured in one run: the package goes out from its file in pieces, so the large one
// must stay within 1.2 times the small one.

#include "busnames.h"
#include "config.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "diagnosticscontroller.h"
#include "httprouter.h"
#include "standin.h"
#include "testbus.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QCoreApplication>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The highest resident size seen while curl fetches the package into /dev/null.
long peakDuringRetrieve(StandIn& sysManager, const QString& url, qint64 size, qint64* received)
{
    sysManager.control()
        .SetProperty(SysManagerPaths::System, QStringLiteral("org.vantrel.sim.Diagnostics"),
                     QStringLiteral("SizeBytes"), QDBusVariant(size))
        .waitForFinished();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-sk", "-o", "/dev/null", "-w", "%{size_download}", url});
    long peak = residentKb();
    while (!curl.waitForFinished(5))
        peak = std::max(peak, residentKb());
    *received = curl.readAllStandardOutput().toLongLong();
    return peak;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerWebBackendDBusTypes();
    DBusTimings::set({25000, 60000, 300000});
    TestBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus\n");
        return 1;
    }
    std::unique_ptr<StandIn> sysManager;
    QString error;
    if (!startStandIns({{&sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("VT_ROOT", sysManager->root().toLocal8Bit());
    QDir().mkpath(sysManager->root() + QStringLiteral("/mnt/data/sw"));
    QTemporaryDir work;
    const QString configFile = work.filePath(QStringLiteral("config.json"));
    writeBytes(configFile, "{\"server\":{}}");
    auto config = std::make_shared<Config>(configFile.toStdString(), false);
    auto interfaces = std::make_shared<DBusInterfaces>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<DiagnosticsController>(config, interfaces));
    TestServer server(router);
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString url = server.url(QStringLiteral("/api/diagnostics/retrieve"));
    constexpr qint64 small = 1024 * 1024;
    constexpr qint64 large = 50 * 1024 * 1024;
    qint64 received = 0;
    // The first request sets up what every later one reuses (TLS, the connection thread).
    peakDuringRetrieve(*sysManager, url, small, &received);
    const long smallPeak = peakDuringRetrieve(*sysManager, url, small, &received);
    const bool smallWhole = received == small;
    const long largePeak = peakDuringRetrieve(*sysManager, url, large, &received);
    const bool largeWhole = received == large;
    const double ratio = double(largePeak) / double(smallPeak);
    std::printf("resident during a 1 MB package: %ld kB\n", smallPeak);
    std::printf("resident during a 50 MB package: %ld kB\n", largePeak);
    std::printf("ratio: %.3f (bound 1.2)%s\n", ratio,
                smallWhole && largeWhole ? "" : "; a package arrived cut");
    return ratio <= 1.2 && smallWhole && largeWhole ? 0 : 2;
}
