/*
 * Starts the broker at most once per process and looks up the station's LAN address over D-Bus.
 * The result of the start is kept in a function-local static that startOnce() fills and
 * forgetStarted() empties; the address lookup shares nothing with it and answers through a
 * callback.
 */
#include "stationbroker.h"

#include "dbusmanager.h"
#include "knutil.h"
#include "peercalls.h"
#include "stationsetting.h"
#include "sysmanagercalls.h"

#include "comorvexsysmanagernetworkinterface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace StationBroker {

namespace {
std::optional<bool>& started()
{
    static std::optional<bool> result;
    return result;
}
} // namespace

bool startOnce()
{
    std::optional<bool>& result = started();
    // A stored false counts as an answer too: a failed start is not repeated, and a later change
    // of the security setting is not read.
    if (result)
        return *result;
    const int security =
        KnUtil::isKirnetEnabled()
            ? int(stationSetting(Setting::KirnetControllerSecurity).toKnSecuritySetting())
            : int(KnSecuritySetting::None);
    result = ::startMqttBroker(security);
    return *result;
}

void forgetStarted()
{
    started().reset();
}

void askLanAddress(QObject* context, std::function<void(std::optional<QString>)> done)
{
    ComOrvexSysmanagerNetworkInterface& network = DBusManager::instance().network();
    PeerCalls::bind(network);
    // context is both parent and receiver: once it is destroyed, done is not called.
    auto* watcher = new QDBusPendingCallWatcher(network.getLanIpAddress(), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         const QDBusPendingReply<QString> reply = *watcher;
                         if (reply.isError())
                             done(std::nullopt);
                         else
                             done(reply.value());
                     });
}

} // namespace StationBroker
