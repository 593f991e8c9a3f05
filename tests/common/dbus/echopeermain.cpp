// A test peer on the private bus: owns the echo name, serves EchoPeer, prints "ready".

#include "echonames.h"
#include "echopeer.h"
#include "shareddbustypes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // QtDBus can only marshal custom types and describe their slots once they are registered.
    registerSharedDBusTypes();
    registerCostInformationDBusTypes();

    QDBusConnection bus = QDBusConnection::systemBus();
    EchoPeer peer;
    // The object comes before the name, so whoever finds the name also finds the object.
    if (!bus.registerObject(EchoNames::Path, &peer, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "cannot register the echo object\n");
        return 1;
    }
    if (!bus.registerService(EchoNames::Service)) {
        std::fprintf(stderr, "cannot own %s: %s\n", qPrintable(EchoNames::Service),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, and the waiting test would not see the line without this.
    std::fflush(stdout);
    return app.exec();
}
