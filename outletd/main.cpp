#include "chargestartup.h"
#include "clock.h"
#include "configurationmanager.h"
#include "daemonnotify.h"
#include "logpatterns.h"
#include "meteringstartup.h"
#include "modbusmanager.h"
#include "nodemanagerstartup.h"
#include "nullmeter.h"
#include "portvane.h"
#include "pts.h"
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScopeGuard>

#include <cerrno>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    // The program's one clock: in place before anything reads the time, taken away after the
    // application has gone.
    Clock clock;
    Clock::install(&clock);
    const auto uninstallClock = qScopeGuard([] { Clock::install(nullptr); });

    installJournalMessagePattern();
    QCoreApplication app(argc, argv);
    // Before the settings are read, so that they come from the platform file it names.
    Portvane::applyPlatformOption(app.arguments());

    auto configuration = std::make_shared<ConfigurationManager>();
    if (configuration->ptsMode()) {
        // Before the bus starts its thread; the test's slave thread is then joined at the end.
        if (!TerminationSignals::quitOn(&app))
            qWarning() << "cannot handle termination signals";
        Pts pts;
        DaemonNotify::ready();
        return app.exec();
    }

    // Before the bus and the Modbus lines start their threads, which must not take the signals.
    if (!TerminationSignals::quitOn(&app))
        qWarning() << "cannot handle termination signals";
    MeteringStartup::installMeterDrivers();
    // The Modbus manager and the placeholder meter are built on first use; they outlive the
    // outlets that use them and go before the application. Objects whose deleteLater() came
    // after the event loop are deleted here too.
    const auto releaseShared = qScopeGuard([] {
        ModbusManager::destroyInstance();
        NullMeter::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    auto portvane = std::make_unique<Portvane>();
    portvane->setMeteringServices(std::make_unique<MeteringStartup>());
    portvane->setChargeServices(std::make_unique<ChargeStartup>());
    portvane->setNodeManagerServices(std::make_unique<NodeManagerStartup>());
    switch (portvane->main(app.arguments(), configuration)) {
    case Portvane::Ready:
        break;
    case Portvane::NoOutlets:
        // Nothing to serve until the settings change: not a failure for systemd to retry.
        DaemonNotify::noOutlets();
        return EXIT_SUCCESS;
    default:
        // Without the bus service nothing can reach the outlets: fail, systemd restarts us.
        DaemonNotify::failedStart(EEXIST);
        return EXIT_FAILURE;
    }

    DaemonNotify::ready();
    const int result = app.exec();
    portvane->shutdown();
    return result;
}
