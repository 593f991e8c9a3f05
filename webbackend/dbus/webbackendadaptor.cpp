#include "webbackendadaptor.h"

#include "logger.h"
#include "qtwebbackendadaptor.h"
#include "webbusnames.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

WebBackendAdaptor::WebBackendAdaptor(QObject* parent)
    : QObject(parent)
{
    new QtWebBackendAdaptor(this);
    QDBusConnection bus = QDBusConnection::systemBus();
    // The daemon's own answer: a name held elsewhere is no bus error, and would log no reason.
    QString reason;
    if (QDBusConnectionInterface* daemon = bus.interface()) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claim =
            daemon->registerService(BusNames::WebBackend,
                                    QDBusConnectionInterface::DontQueueService,
                                    QDBusConnectionInterface::DontAllowReplacement);
        if (!claim.isValid())
            reason = claim.error().message();
        else if (claim.value() != QDBusConnectionInterface::ServiceRegistered)
            reason = QStringLiteral("%1 is owned by another connection").arg(BusNames::WebBackend);
    } else {
        reason = bus.lastError().message();
    }
    if (!reason.isEmpty()) {
        logf(LogError, "WebBackendAdaptor", "Failed to register dbus service: %s",
             reason.toUtf8().constData());
        return;
    }
    if (!bus.registerObject(WebBusPaths::WebBackend, this, QDBusConnection::ExportAdaptors))
        logf(LogError, "WebBackendAdaptor", "Failed to register dbus object.");
}
