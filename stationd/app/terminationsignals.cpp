/*
 * Turns a stop signal into one byte on a socket pair, which a notifier in the event loop reads
 * before it ends that loop. install() builds the pair and the notifier first and the handlers
 * last, so a handler finds both ends open. Once the pair exists, a repeated call changes nothing.
 */
#include "terminationsignals.h"

#include "logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalSockets[2] = {-1, -1};

void onSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = char(number);
    // Async-signal-safe; a full socket already holds a stop request.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = saved;
}
} // namespace

namespace TerminationSignals {

bool install()
{
    if (signalSockets[0] >= 0)
        return true;
    // Non-blocking, so a full socket cannot hang the process inside the signal handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
        qCCritical(lcStation) << "TerminationSignals"
                              << "No socket for the stop signals:" << strerror(errno);
        return false;
    }
    auto* notifier =
        new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        if (::read(signalSockets[1], &byte, 1) != 1)
            return;
        qCInfo(lcStation) << "TerminationSignals"
                          << "Stopping on signal" << int(byte);
        QCoreApplication::exit(0);
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    // A signal that cannot be hooked keeps its earlier action; the loop still goes on to the
    // other.
    for (const int number : {SIGTERM, SIGINT}) {
        if (::sigaction(number, &action, nullptr) != 0) {
            qCCritical(lcStation) << "TerminationSignals"
                                  << "Could not handle signal" << number << strerror(errno);
            installed = false;
        }
    }
    return installed;
}

} // namespace TerminationSignals
