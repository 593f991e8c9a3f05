#include "systemdnotify.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace SystemdNotify {

void ready()
{
    // A failure to reach systemd changes nothing for the daemon.
    sd_notifyf(0, "READY=1\nSTATUS=Processing requests...\nMAINPID=%lu",
               static_cast<unsigned long>(getpid()));
}

void watchdog()
{
    sd_notify(0, "WATCHDOG=1\n");
}

} // namespace SystemdNotify
