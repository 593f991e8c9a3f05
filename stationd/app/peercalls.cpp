#include "peercalls.h"

#include "logging.h"

#include <QCoreApplication>
#include <QDBusAbstractInterface>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QSet>

#include <atomic>

namespace {
std::atomic<int> currentTimeoutMs{PeerCalls::DefaultTimeoutMs};

// Only touched on the main thread, where every waiting call is made.
QSet<QString>& silentServices()
{
    static QSet<QString> services;
    return services;
}
} // namespace

namespace PeerCalls {

int timeoutMs()
{
    return currentTimeoutMs;
}

void setTimeoutMs(int milliseconds)
{
    currentTimeoutMs = milliseconds > 0 ? milliseconds : DefaultTimeoutMs;
}

void bind(QDBusAbstractInterface& proxy)
{
    proxy.setTimeout(currentTimeoutMs);
}

bool isSilent(const QString& service)
{
    return silentServices().contains(service);
}

void noteAnswered(const QString& service)
{
    if (silentServices().remove(service))
        qCInfo(lcStation) << "PeerCalls" << service << "answers again";
}

void noteFailure(const QString& service, const QString& errorName, const QString& message)
{
    const bool unanswered = errorName == QDBusError::errorString(QDBusError::NoReply) ||
                            errorName == QDBusError::errorString(QDBusError::Timeout);
    if (unanswered && !silentServices().contains(service)) {
        silentServices().insert(service);
        qCCritical(lcStation) << "PeerCalls" << service << "does not answer:" << message;
    }
}

bool await(QDBusPendingCall& call, const QString& service)
{
    if (isSilent(service) && !call.isFinished()) {
        auto* probe = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
        QObject::connect(probe, &QDBusPendingCallWatcher::finished, probe, [probe, service] {
            probe->deleteLater();
            if (!probe->isError())
                noteAnswered(service);
        });
        return false;
    }
    call.waitForFinished();
    if (!call.isError()) {
        noteAnswered(service);
        return true;
    }
    noteFailure(service, call.error().name(), call.error().message());
    return false;
}

} // namespace PeerCalls
