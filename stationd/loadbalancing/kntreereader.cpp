#include "kntreereader.h"

#include "configurationmanager.h"
#include "externallimit.h"
#include "knairmeter.h"
#include "knequal2scheduler.h"
#include "knequalsharescheduler.h"
#include "knequalsharewithfeedbackscheduler.h"
#include "knfifoscheduler.h"
#include "knfuse.h"
#include "knmeasuredaggregatedload.h"
#include "knmeasuredfuse.h"
#include "knmil.h"
#include "knoutlet.h"
#include "knsimplefeedbackscheduler.h"
#include "logging.h"
#include "phaseoutput.h"
#include "settingvalue.h"

#include <QMap>
#include <QSet>
#include <QSettings>

#include <cmath>
#include <memory>
#include <optional>

namespace KnTreeReader {

namespace {
const QString TypeKey = QStringLiteral("type");
const QString ParentKey = QStringLiteral("parent");

// What the file says of one fuse group, checked before anything is built.
struct FuseSpec {
    QString name;
    QString type;
    int rating = 0;
    QString meter;
    double powerLimit = std::nan("");
    int breachTime = 1;
    QString parent;
    std::optional<int> emsFallback;
    QString ems;
    QVariantMap keys;
    bool modbusControl = false;
};

struct OutletSpec {
    bool switching = false;
    int fallbackOutput = 0;
    int fallbackCurrent = 0;
    std::optional<int> priority;
};

struct StationSpec {
    QString name;
    QString parent;
    int rating = 0;
    int phaseRotation = 0;
    QList<OutletSpec> outlets;
};

bool isFuseType(const QString& type)
{
    return type.contains(QLatin1String("fuse")) || type.contains(QLatin1String("mil"));
}

void incorrectConfiguration()
{
    qCCritical(lcKnServerUtil) << "readTree"
                               << "Incorrect configuration!";
}

QString connectionsText(const QVariant& value)
{
    QStringList parts = value.toStringList();
    for (QString& part : parts)
        part = part.trimmed();
    return parts.join(QLatin1Char(','));
}

// The checks of one fuse group, inside it; empty when the group is refused.
std::optional<FuseSpec> _getFuse(QSettings& settings)
{
    FuseSpec spec;
    spec.type = settings.value(TypeKey).toString();
    if (spec.type.isEmpty()) {
        qCWarning(lcKnServerUtil) << "_getFuse"
                                  << "Fuse type empty or missing, aborting!";
        return std::nullopt;
    }
    if (!settings.contains(QStringLiteral("rating"))) {
        qCWarning(lcKnServerUtil) << "_getFuse"
                                  << "Fuse has no rating, aborting!";
        return std::nullopt;
    }
    bool ok = false;
    spec.rating = settings.value(QStringLiteral("rating")).toString().trimmed().toInt(&ok);
    if (!ok) {
        qCWarning(lcKnServerUtil) << "_getFuse"
                                  << "Cannot convert rating to integer:"
                                  << settings.value(QStringLiteral("rating")).toString();
        return std::nullopt;
    }
    if (spec.type == QLatin1String("fuse"))
        return spec;

    spec.meter = settings.value(QStringLiteral("meter")).toString();
    if (spec.type == QLatin1String("measuredfuse")) {
        if (spec.meter.isEmpty()) {
            qCWarning(lcKnServerUtil) << "_getFuse"
                                      << "Measured fuse 'meter' empty or missing, aborting!";
            return std::nullopt;
        }
        return spec;
    }
    if (spec.type == QLatin1String("aggregatedfuse") || spec.type == QLatin1String("mil")) {
        if (spec.meter.isEmpty()) {
            qCWarning(lcKnServerUtil) << "_getFuse"
                                      << "Aggregated fuse 'meter' empty or missing, aborting!";
            return std::nullopt;
        }
        if (settings.contains(QStringLiteral("powerlimit"))) {
            const double limit =
                settings.value(QStringLiteral("powerlimit")).toString().trimmed().toDouble(&ok);
            if (ok)
                spec.powerLimit = limit;
        }
        if (spec.type == QLatin1String("mil")) {
            if (settings.contains(QStringLiteral("breachtime")))
                spec.breachTime =
                    settings.value(QStringLiteral("breachtime")).toString().trimmed().toInt(&ok);
            if (!ok || (spec.breachTime != 1 && spec.breachTime != 3)) {
                qCCritical(lcKnServerUtil)
                    << "_getFuse"
                    << "chosen value for breachtime is not allowed, needs to be either 1 or 3 "
                       "(minutes)";
                return std::nullopt;
            }
        }
        return spec;
    }
    qCWarning(lcKnServerUtil) << "_getFuse"
                              << "Unknown fuse type:" << spec.type;
    return std::nullopt;
}

KnFuse* _makeFuse(const FuseSpec& spec)
{
    using kirnet::energy_meter::createMeter;
    if (spec.type == QLatin1String("measuredfuse"))
        return new KnMeasuredFuse(spec.rating, createMeter(spec.meter));
    if (spec.type == QLatin1String("aggregatedfuse"))
        return new KnMeasuredAggregatedLoad(spec.rating, spec.powerLimit, createMeter(spec.meter),
                                            false);
    if (spec.type == QLatin1String("mil"))
        return new KnMil(spec.rating, spec.breachTime, spec.powerLimit, createMeter(spec.meter));
    return new KnFuse(spec.rating);
}

// True when the parent exists among the fuse groups; logs the refusal otherwise.
bool checkParent(const QString& group, const QString& parent, const QMap<QString, FuseSpec>& fuses)
{
    if (parent.isEmpty()) {
        qCCritical(lcKnServerUtil) << "readTree"
                                   << "Parent is not set for" << group << "!";
        incorrectConfiguration();
        return false;
    }
    if (!fuses.contains(parent)) {
        qCCritical(lcKnServerUtil) << "readTree"
                                   << "Parent" << parent << "does not exist!";
        incorrectConfiguration();
        return false;
    }
    return true;
}

std::optional<StationSpec> _readStation(QSettings& settings, const QString& group,
                                        const QMap<QString, FuseSpec>& fuses)
{
    StationSpec station;
    station.name = group;
    station.rating = settings.value(QStringLiteral("rating")).toInt();
    station.parent = settings.value(ParentKey).toString();
    if (settings.contains(QStringLiteral("PhaseRotation")))
        station.phaseRotation =
            int(SettingValue(settings.value(QStringLiteral("PhaseRotation"))).toPhaseRotation());
    if (!checkParent(group, station.parent, fuses))
        return std::nullopt;

    const int count = settings.beginReadArray(QStringLiteral("outlet"));
    QString text1 = QStringLiteral("xxx");
    QString text2 = text1;
    int count1 = 0;
    int count2 = 0;
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const QVariant connections = settings.value(QStringLiteral("connections"));
        OutletSpec outlet;
        outlet.switching = connectionsText(connections).toLower().contains(QLatin1String("switch"));
        QString text = QStringLiteral("xxx");
        int phases = 0;
        if (outlet.switching) {
            text = QStringLiteral("switch");
            phases = 3;
        } else {
            QStringList list = connections.toStringList();
            if (list.size() == 3) {
                for (QString& entry : list)
                    entry = entry.trimmed();
                for (const char* phase : {"1", "2", "3"})
                    phases += list.contains(QLatin1String(phase)) ? 1 : 0;
                text = list.join(QLatin1Char(','));
            }
        }
        if (i == 0) {
            text1 = text;
            count1 = phases;
        } else {
            text2 = text;
            count2 = phases;
        }
        outlet.fallbackOutput =
            settings.value(QStringLiteral("fallback_output"), outlet.switching ? 0 : 1).toInt();
        outlet.fallbackCurrent = settings.value(QStringLiteral("fallback_current"), 0).toInt();
        if (settings.contains(QStringLiteral("priority"))) {
            bool ok = false;
            const int priority =
                settings.value(QStringLiteral("priority")).toString().trimmed().toInt(&ok);
            if (ok)
                outlet.priority = priority;
            else
                qCWarning(lcKnServerUtil) << "readTree"
                                          << "Failed to parse priority value for" << group
                                          << "connector" << i + 1 << " - using default";
        }
        station.outlets.append(outlet);
    }
    settings.endArray();

    if (station.phaseRotation == 0) {
        const QMap<Setting, QString> derived =
            ConfigurationManager::stationSettingsFromTree(count, text1, text2, count1, count2);
        station.phaseRotation =
            int(SettingValue(derived.value(Setting::PhaseRotation)).toPhaseRotation());
    }
    if (!station.outlets.isEmpty() && station.phaseRotation == 0) {
        qCCritical(lcKnServerUtil) << "readTree"
                                   << "PhaseRotation is unknown! Configuration error on" << group;
        return std::nullopt;
    }
    return station;
}

// The fuse groups whose chain of parents never reaches the root.
QStringList detachedFuses(const QMap<QString, FuseSpec>& fuses, const QString& root)
{
    QStringList detached;
    for (auto it = fuses.cbegin(); it != fuses.cend(); ++it) {
        QSet<QString> seen;
        QString at = it.key();
        while (at != root && !seen.contains(at)) {
            seen.insert(at);
            at = fuses.value(at).parent;
        }
        if (at != root)
            detached.append(it.key());
    }
    return detached;
}
} // namespace

KnNode* readTree(QSettings& settings)
{
    const QStringList groups = settings.childGroups();
    qCInfo(lcKnServerUtil) << "readTree"
                           << "Parsing fuses from tree";

    QMap<QString, FuseSpec> fuses;
    for (const QString& group : groups) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        if (isFuseType(type)) {
            std::optional<FuseSpec> spec = _getFuse(settings);
            if (!spec) {
                settings.endGroup();
                qCCritical(lcKnServerUtil)
                    << "readTree"
                    << "Failed to initialize fuse:" << group << ", aborting...";
                return nullptr;
            }
            spec->name = group;
            spec->parent = settings.value(ParentKey).toString();
            fuses.insert(group, *spec);
        }
        settings.endGroup();
    }
    qCDebug(lcKnServerUtil) << "readTree"
                            << "Read" << fuses.size() << "fuses";

    QString root;
    for (const FuseSpec& fuse : std::as_const(fuses)) {
        if (!checkParent(fuse.name, fuse.parent, fuses))
            return nullptr;
        if (fuse.parent == fuse.name) {
            qCDebug(lcKnServerUtil) << "readTree" << fuse.name << " is the root";
            if (!root.isEmpty()) {
                qCCritical(lcKnServerUtil) << "readTree"
                                           << "Multiple roots!";
                return nullptr;
            }
            root = fuse.name;
        }
    }
    qCDebug(lcKnServerUtil) << "readTree"
                            << "Root is" << root;
    // Fuses in a loop of parents would be built and run beside the tree, limiting nothing.
    const QStringList detached = detachedFuses(fuses, root);
    if (!detached.isEmpty()) {
        qCCritical(lcKnServerUtil) << "readTree"
                                   << "Incorrect configuration!"
                                   << "Fuses not below the root:" << detached;
        return nullptr;
    }

    for (const QString& group : groups) {
        settings.beginGroup(group);
        const bool hasEms = settings.contains(QStringLiteral("ems"));
        const bool hasModbus = settings.contains(QStringLiteral("modbustcp"));
        if ((hasEms || hasModbus) && !fuses.contains(group)) {
            qCWarning(lcKnServerUtil)
                << "readTree"
                << "External limits attach to fuses only; ignoring them on" << group;
            settings.endGroup();
            continue;
        }
        if (hasEms) {
            FuseSpec& fuse = fuses[group];
            if (settings.contains(QStringLiteral("emsfallback"))) {
                fuse.ems = settings.value(QStringLiteral("ems")).toString();
                fuse.emsFallback = settings.value(QStringLiteral("emsfallback")).toInt();
                // Secrets among them ("psk") go to the connection, never to a log line.
                for (const QString& key : settings.childKeys())
                    fuse.keys.insert(key, settings.value(key));
            } else {
                qCCritical(lcKnServerUtil) << "readTree"
                                           << "missing fallback setting for ems!";
            }
        }
        if (hasModbus && settings.value(QStringLiteral("modbustcp")).toBool()) {
            FuseSpec& fuse = fuses[group];
            if (group != root)
                qCWarning(lcKnServerUtil)
                    << "readTree"
                    << "TCP Modbus-based control can only be used on the root node!";
            else if (fuse.emsFallback)
                qCWarning(lcKnServerUtil) << "readTree"
                                          << "EMS control already added to node" << group
                                          << "will not add TCP Modbus-based control!";
            else
                fuse.modbusControl = true;
        }
        settings.endGroup();
    }

    QList<StationSpec> stations;
    for (const QString& group : groups) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        std::optional<StationSpec> station;
        bool refused = false;
        if (type.contains(QLatin1String("qmu"))) {
            qCCritical(lcKnServerUtil) << "readTree"
                                       << "QMU is not supported in Kirnet";
        } else if (type.contains(QLatin1String("station"))) {
            station = _readStation(settings, group, fuses);
            refused = !station;
        } else if (type.isEmpty()) {
            qCCritical(lcKnServerUtil) << "readTree"
                                       << "Type is not set for" << group;
            refused = true;
        }
        settings.endGroup();
        if (refused)
            return nullptr;
        if (station)
            stations.append(*station);
    }
    if (root.isEmpty())
        return nullptr;

    // Everything is known good: only now is anything built that runs.
    QMap<QString, KnFuse*> nodes;
    for (const FuseSpec& spec : std::as_const(fuses)) {
        KnFuse* node = _makeFuse(spec);
        nodes.insert(spec.name, node);
        qCInfo(lcKnServerUtil) << "readTree"
                               << "Added fuse with name:" << spec.name << node->describe();
    }
    for (const FuseSpec& spec : std::as_const(fuses)) {
        KnFuse* node = nodes.value(spec.name);
        if (spec.name != root)
            nodes.value(spec.parent)->addChild(node);
        node->setName(spec.name);
    }
    for (const FuseSpec& spec : std::as_const(fuses)) {
        KnFuse* node = nodes.value(spec.name);
        if (spec.emsFallback) {
            auto* limit = new ExternalLimit(*spec.emsFallback);
            node->setExternalLimit(limit);
            limit->setNodeName(spec.name);
            limit->setNode(node);
            qCDebug(lcKnServerUtil) << "readTree"
                                    << "added EMS on node" << spec.name;
            limit->setEmsEndpoint(spec.ems, spec.keys);
        } else if (spec.modbusControl) {
            auto* limit = new ExternalLimit();
            limit->enableModbusControl();
            for (Phase phase : allPhases())
                limit->setPhaseLimit(int(phase), node->rating());
            node->setExternalLimit(limit);
            qCDebug(lcKnServerUtil) << "readTree"
                                    << "added ModbusTCP Server control on node" << spec.name;
        }
    }
    for (const StationSpec& station : std::as_const(stations)) {
        for (int i = 0; i < station.outlets.size(); ++i) {
            const OutletSpec& spec = station.outlets.at(i);
            auto* outlet = new KnOutlet(station.rating);
            outlet->setName(station.name);
            outlet->setEvseId(i + 1);
            outlet->setPhaseSwitching(spec.switching);
            outlet->setFallbackOutput(PhaseOutput(spec.fallbackOutput));
            outlet->setFallbackCurrent(spec.fallbackCurrent);
            outlet->setStationPhaseRotation(station.phaseRotation);
            if (spec.priority)
                outlet->setChargingPriority(*spec.priority);
            outlet->readNodeConfig();
            nodes.value(station.parent)->addChild(outlet);
        }
    }
    KnNode* tree = nodes.value(root);
    qCDebug(lcKnServerUtil) << "readTree" << tree->outlets().size() << "leafs";
    return tree;
}

KnScheduler* readScheduler(QSettings& settings)
{
    const QString value = settings.value(QStringLiteral("scheduler")).toString();
    const QString keyword = value.toUpper();
    if (keyword.contains(QLatin1String("EQUALWITHFEEDBACK")))
        return new KnEqualShareWithFeedbackScheduler(3);
    if (keyword.contains(QLatin1String("EQUAL2")))
        return new KnEqual2Scheduler();
    if (keyword.contains(QLatin1String("TORNVIK")) || keyword.contains(QLatin1String("EQUAL")))
        return new KnEqualShareScheduler();
    if (keyword.contains(QLatin1String("FIFO")))
        return new KnFifoScheduler(true);
    if (keyword.contains(QLatin1String("SFB")) ||
        keyword.contains(QLatin1String("SIMPLEFEEDBACK")) ||
        keyword.contains(QLatin1String("FRENCH")))
        return new KnSimpleFeedbackScheduler();
    qCCritical(lcKnServerUtil) << "readScheduler"
                               << "Unknown scheduler! " << value;
    return new KnEqualShareScheduler();
}

} // namespace KnTreeReader
