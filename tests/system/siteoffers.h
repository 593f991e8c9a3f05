#pragma once

// The offers of the control-unit simulators of a site's stations laid side by side: each
// simulator stamps its offers with the machine's monotonic clock. And the controller's
// discovery record handed to a node on a bus of its own.

#include "busnames.h"
#include "networkmdnsservice.h"
#include "sitecontroller.h"
#include "stationrun.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace SiteOffers {

// One offer a simulator recorded, stamped with the machine's monotonic clock.
struct Offer {
    qint64 atMs = 0;
    QString unit;
    double amps = 0;
};

inline QList<Offer> offersOf(StandIn& ocu, const QString& station)
{
    static const QRegularExpression entry(
        QStringLiteral("^ocu\\.Offer\\((\\d+), ([0-9.]+)\\) at (\\d+) ms"));
    QDBusPendingReply<QStringList> calls = ocu.control().Calls();
    calls.waitForFinished();
    QList<Offer> offers;
    for (const QString& call : calls.value()) {
        const QRegularExpressionMatch match = entry.match(call);
        if (match.hasMatch())
            offers.append({match.captured(3).toLongLong(), station + u':' + match.captured(1),
                           match.captured(2).toDouble()});
    }
    return offers;
}

inline qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The largest sum of every unit's latest offer at any moment from since on, the offers before
// it included as the state they left; the offers around it for the message.
inline double largestSum(QList<Offer> offers, qint64 since, QString* trail)
{
    std::stable_sort(offers.begin(), offers.end(),
                     [](const Offer& a, const Offer& b) { return a.atMs < b.atMs; });
    std::map<QString, double> latest;
    const auto sumOf = [&latest] {
        double sum = 0;
        for (const auto& [unit, amps] : latest)
            sum += amps;
        return sum;
    };
    double largest = 0;
    bool reached = false;
    QStringList steps;
    for (const Offer& offer : std::as_const(offers)) {
        if (!reached && offer.atMs >= since) {
            largest = sumOf();
            reached = true;
        }
        latest[offer.unit] = offer.amps;
        const double sum = sumOf();
        if (offer.atMs >= since) {
            largest = std::max(largest, sum);
            steps << QStringLiteral("%1=%2 (%3 A at %4)")
                         .arg(offer.unit)
                         .arg(offer.amps)
                         .arg(sum)
                         .arg(offer.atMs - since);
        }
    }
    if (!reached)
        largest = sumOf();
    *trail = steps.mid(-40).join(u' ');
    return largest;
}

// The last offer the simulator recorded for the unit of the port.
inline double lastOffer(StandIn& ocu, int port)
{
    double amps = 0;
    for (const Offer& offer : offersOf(ocu, QString())) {
        if (offer.unit == u':' + QString::number(SiteController::unitOf(port)))
            amps = offer.amps;
    }
    return amps;
}

// A 32 A site: the controller station "CTRL" and the node "NODE-1" with its key, two outlets
// each with 6 A of fallback, sharing equally.
inline QByteArray twoStationTree(int timeoutSeconds, const QByteArray& nodeKey)
{
    const QByteArray outlets = "outlet\\size=2\n"
                               "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                               "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
    return "scheduler=equal\ncommunication_timeout=" + QByteArray::number(timeoutSeconds) +
           "\n[main]\ntype=fuse\nrating=32\nparent=main\n"
           "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n" +
           outlets + "[NODE-1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\npsk=" +
           nodeKey + "\n" + outlets;
}

// The controller's record as the node's lookup finds it; the node connects to the port
// portFor gives for the broker's (a proxy in front of it), else to the broker itself.
inline void announceController(StationRun& controller, StationRun& node,
                               const std::function<quint16(quint16)>& portFor = {})
{
    constexpr int StepTimeoutMs = 30000;
    const QString mdns = QStringLiteral("com.orvex.sysmanager.mdns");
    QDBusInterface controllerMdns(BusNames::SysManager, SysManagerPaths::Mdns, mdns,
                                  controller.connection());
    QList<NetworkMdnsService> found;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QDBusReply<QList<NetworkMdnsService>> reply =
                controllerMdns.call(QStringLiteral("ResolveServiceType"), "_knc._tcp");
            found = reply.isValid() ? reply.value() : QList<NetworkMdnsService>();
            return !found.isEmpty();
        },
        StepTimeoutMs));
    QDBusInterface nodeMdns(BusNames::SysManager, SysManagerPaths::Mdns, mdns, node.connection());
    const QDBusReply<void> published = nodeMdns.call(
        QStringLiteral("PublishService"), found.first().name, "_knc._tcp",
        QVariant::fromValue(portFor ? portFor(found.first().port) : found.first().port),
        found.first().txt);
    QVERIFY2(published.isValid(), qPrintable(published.error().message()));
}

} // namespace SiteOffers
