#include "logging.h"
#include "systemdnotify.h"
#include "terminationsignals.h"
#include "vantrel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>
#include <memory>
#include <syslog.h>

int main(int argc, char** argv)
{
    installJournalMessagePattern();

    // openlog keeps the pointer: the identity must outlive every syslog call.
    static const QByteArray identity =
        QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    openlog(identity.constData(), LOG_PID, LOG_LOCAL0);

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.contains(QLatin1String("-soap")))
        qputenv("KDSOAP_DEBUG", "1");
    if (arguments.contains(QLatin1String("-silent")))
        installSilentMessagePattern();

    TerminationSignals::install();

    // Every long-lived object belongs to the root and goes with it, before the application.
    auto vantrel = std::make_unique<Vantrel>();
    if (!vantrel->claimBus())
        qFatal("Could not register DBus services");
    try {
        vantrel->main(arguments);
    } catch (const std::exception& error) {
        // A missing or unreadable settings file: stop cleanly, not with a core dump.
        qCCritical(lcConfig) << "Start-up failed:" << error.what();
        return EXIT_FAILURE;
    }

    SystemdNotify::ready();
    const int code = app.exec();
    vantrel->stop();
    vantrel.reset();
    return code;
}
