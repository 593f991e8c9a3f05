/*
 * Sends the daemon's state to systemd through sd_notify. The first argument 0 keeps the
 * notification socket in the environment, so later messages still get through.
 */
#include "daemonnotify.h"

#include <cerrno>
#include <cstring>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace DaemonNotify {

// A failure to reach systemd changes nothing for the daemon.
void ready()
{
    sd_notifyf(0, "READY=1\nSTATUS=Processing requests...\nMAINPID=%lu",
               static_cast<unsigned long>(getpid()));
}

void watchdog()
{
    sd_notify(0, "WATCHDOG=1\n");
}

void noOutlets()
{
    // No READY is sent; the status text is that of a missing file.
    sd_notifyf(0, "STATUS=Failed to start up:(platform.ini) %s.", std::strerror(ENOENT));
}

void failedStart(int errorNumber)
{
    sd_notifyf(0, "STATUS=Failed to start up: %s\nERRNO=%i", std::strerror(errorNumber),
               errorNumber);
}

} // namespace DaemonNotify
