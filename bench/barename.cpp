// The floor for start-up figures: a Qt program that only claims a bus name and says READY.
#include <QCoreApplication>
#include <QDBusConnection>

#include <systemd/sd-daemon.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!QDBusConnection::systemBus().registerService(QStringLiteral("org.vantrel.test.bare")))
        return 1;
    sd_notifyf(0, "READY=1\nMAINPID=%lu", static_cast<unsigned long>(getpid()));
    return app.exec();
}
