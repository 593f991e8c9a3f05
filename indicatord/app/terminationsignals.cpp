/*
 * Carries SIGINT and SIGTERM from the signal handler into the Qt event loop through a pipe,
 * because almost nothing of Qt may be called inside a handler.
 */
#include "terminationsignals.h"

#include "flarionlogging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe; a full pipe only drops a repeated signal.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    // The interrupted code may be about to read errno, which write can change.
    errno = saved;
}
} // namespace

namespace TerminationSignals {

bool install(QCoreApplication* app)
{
    // The pipe must exist before the handlers are set. Non-blocking ends keep the handler from
    // stalling on a full pipe and let the read loop below stop once it is empty.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        unsigned char byte = 0;
        while (::read(pipeFds[0], &byte, 1) == 1) {
            qCDebug(lcFlarion) << "Received signal:" << int(byte);
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace TerminationSignals
