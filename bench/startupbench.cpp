// Start-to-READY time and resident memory of a program on a private bus, beside the floor.
#include "notifylistener.h"
#include "programrunner.h"
#include "testbus.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

struct Figures {
    double readyMs = 0;
    double rssKiB = 0;
};

double residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The station controller needs its settings files; the example ones of the development run.
void seedSettings(const QString& root)
{
    const QString etc = root + QStringLiteral("/mnt/data/etc");
    QDir().mkpath(etc + QStringLiteral("/db"));
    for (const QString& name : {QStringLiteral("vantrel.ini"), QStringLiteral("platform.ini")})
        QFile::copy(TestPaths::source(QStringLiteral("dist/examples/etc/") + name),
                    etc + QLatin1Char('/') + name);
}

Figures measure(const QString& program, const QStringList& arguments, int runs)
{
    QTemporaryDir root;
    seedSettings(root.path());
    NotifyListener notify;
    std::vector<double> ready;
    std::vector<double> rss;
    for (int i = 0; i < runs; ++i) {
        ProgramRunner runner(program, root.path(), &notify);
        QElapsedTimer timer;
        timer.start();
        runner.start(arguments);
        if (!runner.waitForReady(10000)) {
            std::fprintf(stderr, "%s did not get ready\n", qPrintable(program));
            return {};
        }
        ready.push_back(timer.nsecsElapsed() / 1e6);
        QTest::qWait(300); // let start-up work triggered after READY settle
        rss.push_back(residentKiB(runner.pid()));
        runner.stop();
        notify.clear();
    }
    return {median(ready), median(rss)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    TestBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "cannot start the private bus\n");
        return 1;
    }
    const Figures floor = measure(QStringLiteral("vt-bench-barename"), {}, runs);
    const Figures vantrel = measure(QStringLiteral("Vantrel"), {QStringLiteral("-silent")}, runs);
    std::printf("median of %d runs          start to READY   resident memory\n", runs);
    std::printf("bare bus-name program     %8.1f ms       %8.0f KiB\n", floor.readyMs,
                floor.rssKiB);
    std::printf("Vantrel                   %8.1f ms       %8.0f KiB\n", vantrel.readyMs,
                vantrel.rssKiB);
    if (floor.readyMs > 0 && floor.rssKiB > 0)
        std::printf("ratio                     %8.2f          %8.2f\n",
                    vantrel.readyMs / floor.readyMs, vantrel.rssKiB / floor.rssKiB);
    // The indicator daemon on the same settings; without LED files it takes the Belcor board.
    const Figures flarion = measure(QStringLiteral("Flarion"), {QStringLiteral("-silent")}, runs);
    std::printf("Flarion                   %8.1f ms       %8.0f KiB\n", flarion.readyMs,
                flarion.rssKiB);
    if (floor.readyMs > 0 && floor.rssKiB > 0)
        std::printf("ratio                     %8.2f          %8.2f\n",
                    flarion.readyMs / floor.readyMs, flarion.rssKiB / floor.rssKiB);
    return 0;
}
