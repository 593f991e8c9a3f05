/*
 * Blocks SIGTERM and SIGINT and reads them from a signalfd on the event loop, so that quit() runs
 * as ordinary event code and not inside a signal handler.
 */
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

bool TerminationSignals::quitOn(QCoreApplication* app)
{
    sigset_t terminating;
    sigemptyset(&terminating);
    sigaddset(&terminating, SIGTERM);
    sigaddset(&terminating, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &terminating, nullptr) != 0)
        return false;
    const int fd = signalfd(-1, &terminating, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return false;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [fd, app] {
        signalfd_siginfo info;
        // Drains the descriptor; a signal left unread would make the notifier fire again.
        while (::read(fd, &info, sizeof info) == sizeof info) {
        }
        app->quit();
    });
    return true;
}
