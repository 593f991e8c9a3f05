#include "sitelinkwire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace {
const QString kPrefix = QStringLiteral("ZEV/%1/KN-V1");
}

QString SiteLinkWire::stationTopic(const QString& station, const QString& kind)
{
    return kPrefix.arg(station) + QLatin1Char('/') + kind;
}

QString SiteLinkWire::outletTopic(const QString& station, int port, const QString& kind)
{
    return kPrefix.arg(station) + QStringLiteral("/%1/").arg(port) + kind;
}

QString SiteLinkWire::phaseTopic(const QString& station, int port, const QString& kind, int phase)
{
    return outletTopic(station, port, kind) + QStringLiteral("/%1").arg(phase);
}

QByteArray SiteLinkWire::currentPayload(double amps)
{
    if (std::isnan(amps))
        return QByteArrayLiteral("nan");
    return QByteArray::number(amps, 'g', 6);
}

SiteLinkWire::NodeTopic SiteLinkWire::readNodeTopic(const QString& topic)
{
    const QStringList levels = topic.split(QLatin1Char('/'));
    NodeTopic result;
    if (levels.size() == 5) {
        bool numeric = false;
        const int port = levels.at(3).toInt(&numeric);
        if (numeric) {
            result = {true, port, levels.at(4)};
            return result;
        }
    }
    if (levels.size() == 4 || levels.size() == 5)
        result = {true, 0, levels.at(3)};
    return result;
}

SiteLinkWire::ReportTopic SiteLinkWire::readReportTopic(const QString& topic)
{
    const QStringList levels = topic.split(QLatin1Char('/'));
    ReportTopic result;
    if (levels.size() < 4)
        return result;
    result.valid = true;
    result.outlet = levels.at(1) + (levels.at(3) == QLatin1String("2") ? QStringLiteral(":2")
                                                                       : QStringLiteral(":1"));
    result.kind = levels.size() == 4 ? levels.at(3) : levels.at(4);
    bool numeric = false;
    const int phase = levels.last().toInt(&numeric);
    if (numeric && phase >= 1 && phase <= 3)
        result.phase = phase;
    return result;
}

QByteArray SiteLinkWire::configurationPayload(const OutletConfiguration& c)
{
    // The object keeps its keys in alphabetical order, which is the order the peers expect.
    QJsonObject o{{QStringLiteral("FuseRating"), c.fuseRating},
                  {QStringLiteral("MinAllowedCurrent"), c.minAllowedCurrent},
                  {QStringLiteral("OutletType"), c.outletType},
                  {QStringLiteral("PhaseConnectedL1"), c.phaseConnected[0]},
                  {QStringLiteral("PhaseConnectedL2"), c.phaseConnected[1]},
                  {QStringLiteral("PhaseConnectedL3"), c.phaseConnected[2]},
                  {QStringLiteral("PhaseSwitching"), c.phaseSwitching},
                  {QStringLiteral("PrimaryPhase"), c.primaryPhase}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

SiteLinkWire::OutletConfiguration SiteLinkWire::readConfiguration(const QByteArray& payload)
{
    const QJsonObject o = QJsonDocument::fromJson(payload).object();
    OutletConfiguration c;
    c.fuseRating = o.value(QStringLiteral("FuseRating")).toInt();
    c.minAllowedCurrent = o.value(QStringLiteral("MinAllowedCurrent")).toInt();
    c.outletType = o.value(QStringLiteral("OutletType")).toString();
    for (int i = 0; i < 3; ++i)
        c.phaseConnected[i] = o.value(QStringLiteral("PhaseConnectedL%1").arg(i + 1)).toBool();
    c.phaseSwitching = o.value(QStringLiteral("PhaseSwitching")).toBool();
    c.primaryPhase = o.value(QStringLiteral("PrimaryPhase")).toInt();
    c.platform = o.value(QStringLiteral("Platform")).toString();
    return c;
}

SiteLinkWire::Command SiteLinkWire::readCommand(const QByteArray& payload)
{
    const QStringList fields = QString::fromLatin1(payload).split(QLatin1Char(','));
    return {fields.value(0), fields.value(1)};
}

QByteArray SiteLinkWire::firmwareUpgradeCommand(const QString& address, bool zevPlatform,
                                                int firmwarePort)
{
    QString text = QStringLiteral("FirmwareUpgrade,%1").arg(address);
    if (!zevPlatform)
        text += QStringLiteral(":%1").arg(firmwarePort);
    return text.toLatin1();
}
