#include "kntreefile.h"

#include "phaselist.h"
#include "setting.h"
#include "settingvalidation.h"
#include "settingvalue.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSettings>

// The station controller's category for its tree; the web backend logs the same lines.
Q_LOGGING_CATEGORY(lcKnTreeFile, "kn.server.util")

namespace KnTreeFile {

namespace {
const QString TypeKey = QStringLiteral("type");
const QString ParentKey = QStringLiteral("parent");
const QString OutletArray = QStringLiteral("outlet");

// Keeps the first reason the reading gives up for.
class Refusal {
public:
    explicit Refusal(QString* target)
        : m_target(target)
    {}
    std::nullopt_t operator()(const QString& reason) const
    {
        if (m_target && m_target->isEmpty())
            *m_target = reason;
        return std::nullopt;
    }

private:
    QString* m_target;
};

bool isFuseType(const QString& type)
{
    return type.contains(QLatin1String("fuse")) || type.contains(QLatin1String("mil"));
}

void incorrectConfiguration()
{
    qCCritical(lcKnTreeFile) << "readTree"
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
std::optional<FuseSpec> _getFuse(QSettings& settings, const QString& group, const Refusal& refuse)
{
    FuseSpec spec;
    spec.type = settings.value(TypeKey).toString();
    if (spec.type.isEmpty()) {
        qCWarning(lcKnTreeFile) << "_getFuse"
                                << "Fuse type empty or missing, aborting!";
        return refuse(QStringLiteral("fuse %1 has no type").arg(group));
    }
    if (!settings.contains(QStringLiteral("rating"))) {
        qCWarning(lcKnTreeFile) << "_getFuse"
                                << "Fuse has no rating, aborting!";
        return refuse(QStringLiteral("fuse %1 has no rating").arg(group));
    }
    bool ok = false;
    spec.rating = settings.value(QStringLiteral("rating")).toString().trimmed().toInt(&ok);
    if (!ok) {
        qCWarning(lcKnTreeFile) << "_getFuse"
                                << "Cannot convert rating to integer:"
                                << settings.value(QStringLiteral("rating")).toString();
        return refuse(QStringLiteral("the rating of fuse %1 is not a whole number").arg(group));
    }
    if (spec.type == QLatin1String("fuse"))
        return spec;

    spec.meter = settings.value(QStringLiteral("meter")).toString();
    if (spec.type == QLatin1String("measuredfuse")) {
        if (spec.meter.isEmpty()) {
            qCWarning(lcKnTreeFile) << "_getFuse"
                                    << "Measured fuse 'meter' empty or missing, aborting!";
            return refuse(QStringLiteral("fuse %1 names no meter").arg(group));
        }
        return spec;
    }
    if (spec.type == QLatin1String("aggregatedfuse") || spec.type == QLatin1String("mil")) {
        if (spec.meter.isEmpty()) {
            qCWarning(lcKnTreeFile) << "_getFuse"
                                    << "Aggregated fuse 'meter' empty or missing, aborting!";
            return refuse(QStringLiteral("fuse %1 names no meter").arg(group));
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
                qCCritical(lcKnTreeFile)
                    << "_getFuse"
                    << "chosen value for breachtime is not allowed, needs to be either 1 or 3 "
                       "(minutes)";
                return refuse(QStringLiteral("the breachtime of %1 is neither 1 nor 3").arg(group));
            }
        }
        return spec;
    }
    qCWarning(lcKnTreeFile) << "_getFuse"
                            << "Unknown fuse type:" << spec.type;
    return refuse(QStringLiteral("fuse %1 has an unknown type %2").arg(group, spec.type));
}

// True when the parent exists among the fuse groups; logs the refusal otherwise.
bool checkParent(const QString& group, const QString& parent, const QMap<QString, FuseSpec>& fuses,
                 const Refusal& refuse)
{
    if (parent.isEmpty()) {
        qCCritical(lcKnTreeFile) << "readTree"
                                 << "Parent is not set for" << group << "!";
        incorrectConfiguration();
        refuse(QStringLiteral("no parent is set for %1").arg(group));
        return false;
    }
    if (!fuses.contains(parent)) {
        qCCritical(lcKnTreeFile) << "readTree"
                                 << "Parent" << parent << "does not exist!";
        incorrectConfiguration();
        refuse(QStringLiteral("the parent %1 of %2 does not exist").arg(parent, group));
        return false;
    }
    return true;
}

std::optional<StationSpec> _readStation(QSettings& settings, const QString& group,
                                        const QMap<QString, FuseSpec>& fuses, const Refusal& refuse)
{
    StationSpec station;
    station.name = group;
    station.rating = settings.value(QStringLiteral("rating")).toInt();
    station.parent = settings.value(ParentKey).toString();
    if (settings.contains(QStringLiteral("PhaseRotation")))
        station.phaseRotation =
            int(SettingValue(settings.value(QStringLiteral("PhaseRotation"))).toPhaseRotation());
    if (!checkParent(group, station.parent, fuses, refuse))
        return std::nullopt;

    const int count = settings.beginReadArray(OutletArray);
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
                qCWarning(lcKnTreeFile) << "readTree"
                                        << "Failed to parse priority value for" << group
                                        << "connector" << i + 1 << " - using default";
        }
        station.outlets.append(outlet);
    }
    settings.endArray();

    if (station.phaseRotation == 0)
        station.phaseRotation =
            int(SettingValue(derivedPhaseRotation(count, text1, text2, count1, count2))
                    .toPhaseRotation());
    if (!station.outlets.isEmpty() && station.phaseRotation == 0) {
        qCCritical(lcKnTreeFile) << "readTree"
                                 << "PhaseRotation is unknown! Configuration error on" << group;
        return refuse(QStringLiteral("the phase rotation of %1 is unknown").arg(group));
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

// The external limits of the groups, on their fuses; refuses nothing.
void _readExternalLimits(QSettings& settings, const QStringList& groups, Tree& tree)
{
    for (const QString& group : groups) {
        settings.beginGroup(group);
        const bool hasEms = settings.contains(QStringLiteral("ems"));
        const bool hasModbus = settings.contains(QStringLiteral("modbustcp"));
        if ((hasEms || hasModbus) && !tree.fuses.contains(group)) {
            qCWarning(lcKnTreeFile)
                << "readTree"
                << "External limits attach to fuses only; ignoring them on" << group;
            settings.endGroup();
            continue;
        }
        if (hasEms) {
            FuseSpec& fuse = tree.fuses[group];
            if (settings.contains(QStringLiteral("emsfallback"))) {
                fuse.ems = settings.value(QStringLiteral("ems")).toString();
                fuse.emsFallback = settings.value(QStringLiteral("emsfallback")).toInt();
                // Secrets among them ("psk") go to the connection, never to a log line.
                for (const QString& key : settings.childKeys())
                    fuse.keys.insert(key, settings.value(key));
            } else {
                qCCritical(lcKnTreeFile) << "readTree"
                                         << "missing fallback setting for ems!";
            }
        }
        if (hasModbus && settings.value(QStringLiteral("modbustcp")).toBool()) {
            FuseSpec& fuse = tree.fuses[group];
            if (group != tree.root)
                qCWarning(lcKnTreeFile)
                    << "readTree"
                    << "TCP Modbus-based control can only be used on the root node!";
            else if (fuse.emsFallback)
                qCWarning(lcKnTreeFile) << "readTree"
                                        << "EMS control already added to node" << group
                                        << "will not add TCP Modbus-based control!";
            else
                fuse.modbusControl = true;
        }
        settings.endGroup();
    }
}

bool isWholeNumber(const QString& text, qint64* number = nullptr)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (ok && number)
        *number = value;
    return ok;
}

// The keys a group of that kind may hold; an EMS group hands every key to its connection.
bool takesKey(const QString& type, const QString& key, bool hasEms)
{
    static const QSet<QString> Common = {QStringLiteral("type"), QStringLiteral("parent"),
                                         QStringLiteral("rating"), QStringLiteral("psk")};
    // The outlet daemon reads the meter of a group under its older names too.
    static const QSet<QString> Fuse = {QStringLiteral("meter"),       QStringLiteral("gcumeter"),
                                       QStringLiteral("meterpath"),   QStringLiteral("powerlimit"),
                                       QStringLiteral("breachtime"),  QStringLiteral("ems"),
                                       QStringLiteral("emsfallback"), QStringLiteral("modbustcp")};
    static const QSet<QString> Outlet = {
        QStringLiteral("connections"), QStringLiteral("fallback_output"),
        QStringLiteral("fallback_current"), QStringLiteral("priority")};
    if (Common.contains(key))
        return true;
    if (isFuseType(type))
        return hasEms || Fuse.contains(key);
    if (key == QLatin1String("PhaseRotation") || key == QLatin1String("outlet/size"))
        return true;
    const QStringList parts = key.split(QLatin1Char('/'));
    return parts.size() == 3 && parts.at(0) == OutletArray && isWholeNumber(parts.at(1)) &&
           Outlet.contains(parts.at(2));
}

// Three phase numbers (0 for a conductor not wired, at least one wired, none twice), or a
// switching outlet.
bool isConnections(const QVariant& value)
{
    const QString text = connectionsText(value);
    if (text.toLower().contains(QLatin1String("switch")))
        return true;
    // Quoted or not: a file written by hand holds either.
    const QStringList list = text.split(QLatin1Char(','));
    if (list.size() != 3)
        return false;
    QSet<int> wired;
    for (const QString& entry : list) {
        qint64 phase = -1;
        if (!isWholeNumber(entry, &phase) || phase < 0 || phase > 3)
            return false;
        if (phase != 0 && wired.contains(int(phase)))
            return false;
        if (phase != 0)
            wired.insert(int(phase));
    }
    return !wired.isEmpty();
}

// The outlet entries of a station group as its stations' settings take the values the
// controller sends them.
std::optional<QString> outletError(QSettings& settings, const QString& group)
{
    const int count = settings.beginReadArray(OutletArray);
    std::optional<QString> error;
    for (int i = 0; i < count && !error; ++i) {
        settings.setArrayIndex(i);
        const QString outlet = QStringLiteral("outlet %1 of %2").arg(i + 1).arg(group);
        const auto check = [&](const char* key, Setting::Type setting) {
            if (!error && settings.contains(QLatin1String(key)) &&
                !validateValue(Setting(setting), settings.value(QLatin1String(key)), nullptr))
                error = QStringLiteral("%1 of %2 is refused: %3")
                            .arg(QLatin1String(key), outlet,
                                 connectionsText(settings.value(QLatin1String(key))));
        };
        check("fallback_current", Setting::Outlet1FallbackCurrent);
        check("fallback_output", Setting::Outlet1FallbackOutput);
        if (!error && settings.contains(QStringLiteral("connections")) &&
            !isConnections(settings.value(QStringLiteral("connections"))))
            error =
                QStringLiteral("the connections of %1 are neither switch nor three phase "
                               "numbers: %2")
                    .arg(outlet, connectionsText(settings.value(QStringLiteral("connections"))));
    }
    settings.endArray();
    return error;
}

} // namespace

std::optional<Tree> read(QSettings& settings, QString* error)
{
    const Refusal refuse(error);
    const QStringList groups = settings.childGroups();
    qCInfo(lcKnTreeFile) << "readTree"
                         << "Parsing fuses from tree";

    Tree tree;
    for (const QString& group : groups) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        if (isFuseType(type)) {
            std::optional<FuseSpec> spec = _getFuse(settings, group, refuse);
            if (!spec) {
                settings.endGroup();
                qCCritical(lcKnTreeFile)
                    << "readTree"
                    << "Failed to initialize fuse:" << group << ", aborting...";
                return std::nullopt;
            }
            spec->name = group;
            spec->parent = settings.value(ParentKey).toString();
            tree.fuses.insert(group, *spec);
        }
        settings.endGroup();
    }
    qCDebug(lcKnTreeFile) << "readTree"
                          << "Read" << tree.fuses.size() << "fuses";

    for (const FuseSpec& fuse : std::as_const(tree.fuses)) {
        if (!checkParent(fuse.name, fuse.parent, tree.fuses, refuse))
            return std::nullopt;
        if (fuse.parent == fuse.name) {
            qCDebug(lcKnTreeFile) << "readTree" << fuse.name << " is the root";
            if (!tree.root.isEmpty()) {
                qCCritical(lcKnTreeFile) << "readTree"
                                         << "Multiple roots!";
                return refuse(
                    QStringLiteral("the tree has two roots, %1 and %2").arg(tree.root, fuse.name));
            }
            tree.root = fuse.name;
        }
    }
    qCDebug(lcKnTreeFile) << "readTree"
                          << "Root is" << tree.root;
    // Fuses in a loop of parents would be built and run beside the tree, limiting nothing.
    const QStringList detached = detachedFuses(tree.fuses, tree.root);
    if (!detached.isEmpty()) {
        qCCritical(lcKnTreeFile) << "readTree"
                                 << "Incorrect configuration!"
                                 << "Fuses not below the root:" << detached;
        if (tree.root.isEmpty())
            return refuse(QStringLiteral("the tree has no root (a fuse that is its own parent)"));
        return refuse(QStringLiteral("fuses not below the root: %1")
                          .arg(detached.join(QStringLiteral(", "))));
    }

    _readExternalLimits(settings, groups, tree);

    for (const QString& group : groups) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        std::optional<StationSpec> station;
        bool refused = false;
        if (type.contains(QLatin1String("qmu"))) {
            qCCritical(lcKnTreeFile) << "readTree"
                                     << "QMU is not supported in Kirnet";
        } else if (type.contains(QLatin1String("station"))) {
            station = _readStation(settings, group, tree.fuses, refuse);
            refused = !station;
        } else if (type.isEmpty()) {
            qCCritical(lcKnTreeFile) << "readTree"
                                     << "Type is not set for" << group;
            refuse(QStringLiteral("no type is set for %1").arg(group));
            refused = true;
        }
        settings.endGroup();
        if (refused)
            return std::nullopt;
        if (station)
            tree.stations.append(*station);
    }
    if (tree.root.isEmpty())
        return refuse(QStringLiteral("the tree has no root (a fuse that is its own parent)"));
    return tree;
}

QString derivedPhaseRotation(int outletCount, const QString& connection1,
                             const QString& connection2, int phaseCount1, int phaseCount2)
{
    if (outletCount == 0)
        return QStringLiteral("xxx");
    const auto isSwitching = [](const QString& connection) {
        return connection.compare(QStringLiteral("switch"), Qt::CaseInsensitive) == 0;
    };
    // The letters lie at fixed positions, so short lists are padded with "none".
    const auto padded = [](PhaseList phases) {
        while (phases.size() < 3)
            phases.append(0);
        return phases;
    };
    const auto freePhase = [](const PhaseList& phases) {
        for (int phase = 1; phase <= 3; ++phase) {
            if (phase != phases.at(0) && phase != phases.at(1))
                return phase;
        }
        return 0;
    };

    const PhaseList first =
        isSwitching(connection1) ? PhaseList{1, 2, 3} : padded(parsePhaseList(connection1));
    PhaseList station = first;
    if (outletCount != 1) {
        PhaseList second{1, 2, 3};
        if (!isSwitching(connection2)) {
            second = padded(parsePhaseList(connection2));
            remapPhases(station, second);
        }
        if (phaseCount1 == 1 && phaseCount2 == 1) {
            if (second.at(0) != 1) {
                if (second.at(0) == 0)
                    second = padded(parsePhaseList(connection2));
                station[1] = second.at(0);
                station[2] = freePhase(station);
            }
        } else if (phaseCount1 == 1 && phaseCount2 == 3) {
            second = padded(parsePhaseList(connection2));
            if (station.at(0) == second.at(0)) {
                station[1] = second.at(1);
                station[2] = second.at(2);
            } else {
                station[1] = second.at(0);
                station[2] = freePhase(station);
            }
        }
    }
    return phaseLetters(station);
}

bool knowsScheduler(const QString& value)
{
    const QString keyword = value.toUpper();
    for (const char* known : {"EQUAL", "TORNVIK", "FIFO", "SFB", "SIMPLEFEEDBACK", "FRENCH"}) {
        if (keyword.contains(QLatin1String(known)))
            return true;
    }
    return false;
}

std::optional<QString> uploadError(QSettings& settings)
{
    QString error;
    if (!read(settings, &error))
        return error;
    for (const QString& key : settings.childKeys()) {
        if (key != QLatin1String("scheduler") && key != QLatin1String("communication_timeout"))
            return QStringLiteral("unknown key %1").arg(key);
    }
    if (settings.contains(QStringLiteral("scheduler")) &&
        !knowsScheduler(settings.value(QStringLiteral("scheduler")).toString()))
        return QStringLiteral("unknown scheduler %1")
            .arg(settings.value(QStringLiteral("scheduler")).toString());
    if (settings.contains(QStringLiteral("communication_timeout"))) {
        qint64 timeout = 0;
        const QString text = settings.value(QStringLiteral("communication_timeout")).toString();
        if (!isWholeNumber(text, &timeout) ||
            (timeout != 0 && timeout < MinimumCommunicationTimeout))
            return QStringLiteral("communication_timeout %1 is below %2 seconds or no number")
                .arg(text)
                .arg(MinimumCommunicationTimeout);
    }
    for (const QString& group : settings.childGroups()) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        const bool hasEms = settings.contains(QStringLiteral("ems"));
        std::optional<QString> groupError;
        if (type.contains(QLatin1String("qmu")))
            groupError = QStringLiteral("%1 is of the type %2, which is no longer supported")
                             .arg(group, type);
        else if (!isFuseType(type) && !type.contains(QLatin1String("station")))
            groupError = QStringLiteral("%1 has an unknown type %2").arg(group, type);
        for (const QString& key : settings.allKeys()) {
            if (!groupError && !takesKey(type, key, hasEms))
                groupError = QStringLiteral("unknown key %1 in %2").arg(key, group);
        }
        if (!groupError && type.contains(QLatin1String("station")))
            groupError = outletError(settings, group);
        settings.endGroup();
        if (groupError)
            return groupError;
    }
    return std::nullopt;
}

} // namespace KnTreeFile
