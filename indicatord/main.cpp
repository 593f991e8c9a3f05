/*
 * Runs the daemon: it sets up log output, initialises Flarion, reports to systemd and stays in the
 * Qt event loop until that ends.
 */
#include "flarion.h"
#include "flarionlogging.h"
#include "logpatterns.h"
#include "terminationsignals.h"

#include <QCoreApplication>

#include <memory>
#include <systemd/sd-daemon.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    installJournalMessagePattern();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("-silent")))
        installSilentMessagePattern();
    // qFatal ends the process, so nothing below runs.
    if (arguments.contains(QStringLiteral("-test")))
        qFatal("Not compiled with UNITTEST");

    auto flarion = std::make_unique<Flarion>();
    flarion->init(arguments);
    // Sent after init() has returned, so readiness is not reported earlier.
    sd_notifyf(0, "READY=1\nSTATUS=Processing requests...\nMAINPID=%lu",
               static_cast<unsigned long>(getpid()));
    if (!TerminationSignals::install(&app))
        qCWarning(lcFlarion) << "main"
                             << "Cannot watch termination signals";

    const int code = app.exec();
    qCDebug(lcFlarion) << "main"
                       << "Shutting down";
    // Flarion is destroyed while app still exists.
    flarion.reset();
    return code;
}
