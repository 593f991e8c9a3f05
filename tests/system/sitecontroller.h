#pragma once

// The station as its own site controller for the system tests: its tree, its broker through
// the system-manager stand-in, free charging on both outlets, and the control-unit simulator's
// record of the offers it wrote.

#include "busnames.h"
#include "mosquittobroker.h"
#include "stationrun.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace SiteController {

constexpr int unitOf(int port)
{
    return 80 + port;
}

// A station of the site by its identity and key, with the fuse and phase rotation the
// controller reports, so that no soft reset follows, and free charging on both outlets.
inline bool writeStationSettings(StationRun& station, const QString& identity,
                                 const QByteArray& key, int fuseAmps)
{
    QSettings settings(station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
    settings.setValue("chargeboxidentity", identity);
    settings.setValue("localcontroller", 1);
    settings.setValue("KirnetControllerSecurity", "PSK");
    settings.setValue("KirnetClientPresharedKey", QString::fromLatin1(key));
    settings.setValue("fuse", fuseAmps);
    settings.setValue("PhaseRotation", "RST");
    settings.setValue("DelayedChargingRandomRange", 0);
    settings.setValue("RfidEnabled", false);
    // Free charging: a vehicle is authorized when it plugs in.
    settings.setValue("outlet/1/authmode", 0);
    settings.setValue("outlet/2/authmode", 0);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Prepares the station (not yet started) as controller "CTRL" of the tree, with the station's
// fuse as the tree has it, so that no soft reset follows; the site's clocks at timeScale. On
// another machine it runs beside a node on the test's bus; Vantrel gets extra in its
// environment too.
inline bool prepare(StationRun& station, const QByteArray& tree, int fuseAmps,
                    const QString& timeScale, QString* error, bool otherMachine = false,
                    const StationRun::Environment& extra = {})
{
    const int brokerPort = MosquittoBroker::freePort();
    StationRun::Options options;
    options.otherMachine = otherMachine;
    options.vantrelEnvironment = {
        {QStringLiteral("VT_MQTT_PSK_PORT"), QString::number(brokerPort)},
        {QStringLiteral("VT_FIRMWARE_PORT"), QString::number(MosquittoBroker::freePort())},
        {QStringLiteral("VT_SITELINK_TIME_SCALE"), timeScale}};
    options.vantrelEnvironment += extra;
    if (!station.prepare(options, error))
        return false;
    const QString management = QStringLiteral("org.vantrel.sim.Management");
    if (!succeeded(station.sysManager().control().SetProperty(
            SysManagerPaths::Management, management, QStringLiteral("MqttPskPort"),
            QDBusVariant(brokerPort))) ||
        !succeeded(station.sysManager().control().SetProperty(
            SysManagerPaths::Management, management, QStringLiteral("MqttPort"),
            QDBusVariant(MosquittoBroker::freePort())))) {
        *error = QStringLiteral("the system-manager stand-in took no broker ports");
        return false;
    }

    // Where the controller writes the broker's key file, which the system manager's broker
    // reads on the same root.
    if (!QDir().mkpath(station.root() + QStringLiteral("/var/volatile/tmp"))) {
        *error = QStringLiteral("no folder for the broker's key file");
        return false;
    }
    QFile treeFile(station.etc() + QStringLiteral("/kirnet.ini"));
    if (!treeFile.open(QIODevice::WriteOnly) || treeFile.write(tree) != tree.size()) {
        *error = QStringLiteral("the tree file could not be written");
        return false;
    }
    treeFile.close();
    if (!writeStationSettings(station, QStringLiteral("CTRL"), "00112233445566778899aabbccddeeff",
                              fuseAmps)) {
        *error = QStringLiteral("vantrel.ini could not be written");
        return false;
    }
    return true;
}

// The simulator's record of offers replayed: the last offer of each unit, and the largest sum
// the units were offered at any point.
struct Offers {
    QMap<int, double> last;
    double largestSum = 0;
    QStringList trail;

    static Offers read(StationRun& station)
    {
        static const QRegularExpression entry(
            QStringLiteral("^ocu\\.Offer\\((\\d+), ([0-9.]+)\\)"));
        QDBusPendingReply<QStringList> calls = station.ocu().control().Calls();
        calls.waitForFinished();
        Offers offers;
        for (const QString& call : calls.value()) {
            const QRegularExpressionMatch match = entry.match(call);
            if (!match.hasMatch())
                continue;
            offers.last.insert(match.captured(1).toInt(), match.captured(2).toDouble());
            double sum = 0;
            for (double amps : std::as_const(offers.last))
                sum += amps;
            offers.largestSum = std::max(offers.largestSum, sum);
            offers.trail
                << QStringLiteral("%1:%2=%3").arg(match.captured(1), match.captured(2)).arg(sum);
        }
        return offers;
    }
    double offered(int port) const { return last.value(unitOf(port)); }
    QString tail() const { return trail.mid(-30).join(u' '); }
};

} // namespace SiteController
