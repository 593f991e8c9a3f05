#include "kntreefile.h"

#include "phaselist.h"
#include "setting.h"
#include "settingranges.h"
#include "settingvalidation.h"
#include "settingvalue.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QSettings>

#include <array>
#include <limits>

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

// The refusals the station's own messages do not cover are logged as they are given.
std::nullopt_t refuseLogged(const Refusal& refuse, const QString& reason)
{
    qCCritical(lcKnTreeFile).noquote() << "readTree" << reason;
    return refuse(reason);
}

// A number of the tree is read as the settings read theirs: digits only, the whole text.
bool isWholeNumber(const QString& text, qint64* number = nullptr)
{
    const std::optional<int> value =
        SettingRanges::wholeNumberIn(text, 0, std::numeric_limits<int>::max());
    if (value && number)
        *number = *value;
    return value.has_value();
}

// The first section the file gives twice: the settings reader would merge the two.
std::optional<QString> sectionGivenTwice(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSet<QByteArray> seen;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith('[') || !line.endsWith(']'))
            continue;
        const QByteArray name = line.mid(1, line.size() - 2).trimmed();
        if (seen.contains(name))
            return QString::fromUtf8(name);
        seen.insert(name);
    }
    return std::nullopt;
}

// The site phase (1 to 3) each letter of a rotation names, 0 for x.
PhaseList rotationPhases(int rotation)
{
    PhaseList phases;
    for (const QChar letter : phaseRotationToString(PhaseRotation(rotation)))
        phases.append(int(QStringLiteral("xRST").indexOf(letter)));
    while (phases.size() < 3)
        phases.append(0);
    return phases;
}

// How many of the conductors sit on each site phase.
std::array<int, 3> conductorsPerPhase(const PhaseList& phases)
{
    std::array<int, 3> conductors{0, 0, 0};
    for (const int phase : phases) {
        if (phase >= 1 && phase <= 3)
            ++conductors[phase - 1];
    }
    return conductors;
}

// The phases a fixed outlet is wired to: its connections or else its station's rotation.
std::array<int, 3> wiredConductorsOf(const QVariant& connections, int rotation)
{
    const PhaseList station = rotationPhases(rotation);
    QStringList list = connections.toStringList();
    if (list.size() == 1)
        list = list.first().split(QLatin1Char(','));
    if (list.size() == 3) {
        PhaseList wired;
        for (const QString& entry : list) {
            qint64 phase = 0;
            wired.append(isWholeNumber(entry.trimmed(), &phase) ? int(phase) : 0);
        }
        const std::array<int, 3> conductors = conductorsPerPhase(wired);
        if (conductors != std::array<int, 3>{0, 0, 0})
            return conductors;
    }
    return conductorsPerPhase(station);
}

// Where the outlet's fallback current flows: a switching outlet on the station's conductor its
// fallback output names (all of them for All); a fixed one on the phases it is wired to.
std::array<int, 3> fallbackConductorsOf(const OutletSpec& outlet, int rotation)
{
    if (outlet.fallbackCurrent <= 0 || outlet.fallbackOutput == 0)
        return {0, 0, 0};
    if (outlet.switching) {
        const PhaseList station = rotationPhases(rotation);
        if (outlet.fallbackOutput >= 2 && outlet.fallbackOutput <= 4)
            return conductorsPerPhase({station.at(outlet.fallbackOutput - 2)});
        return conductorsPerPhase(station);
    }
    return outlet.wiredConductors;
}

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

// A number as written, blanks and all: a list (a comma) is no number.
QString numberText(const QVariant& value)
{
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',')
                                                    : value.toString();
}

std::optional<int> wholeNumberOf(const QVariant& value)
{
    qint64 number = 0;
    if (!isWholeNumber(numberText(value), &number))
        return std::nullopt;
    return int(number);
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
    const std::optional<int> rating = wholeNumberOf(settings.value(QStringLiteral("rating")));
    spec.rating = rating.value_or(0);
    if (!rating) {
        qCWarning(lcKnTreeFile) << "_getFuse"
                                << "Cannot convert rating to integer:"
                                << settings.value(QStringLiteral("rating")).toString();
        return refuseLogged(refuse,
                            QStringLiteral("the rating of fuse %1 is not a whole number: %2")
                                .arg(group, numberText(settings.value(QStringLiteral("rating")))));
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
            bool ok = false;
            const double limit =
                settings.value(QStringLiteral("powerlimit")).toString().trimmed().toDouble(&ok);
            if (ok)
                spec.powerLimit = limit;
        }
        if (spec.type == QLatin1String("mil")) {
            bool ok = true;
            if (settings.contains(QStringLiteral("breachtime"))) {
                const std::optional<int> breachTime =
                    wholeNumberOf(settings.value(QStringLiteral("breachtime")));
                ok = breachTime.has_value();
                spec.breachTime = breachTime.value_or(0);
            }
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

// The outlet entries the array holds: entry n (from 1) for n up to outlet\size; an entry the
// reader would pass over is refused.
std::optional<int> _outletCount(QSettings& settings, const QString& group, const Refusal& refuse)
{
    int count = 0;
    const QString sizeKey = OutletArray + QStringLiteral("/size");
    if (settings.contains(sizeKey)) {
        qint64 size = -1;
        const QString text = numberText(settings.value(sizeKey));
        if (!isWholeNumber(text, &size) || size < 0 || size > MaximumOutlets)
            return refuseLogged(
                refuse,
                QStringLiteral("the outlet\\size of %1 is %2, not a whole number from 0 to %3")
                    .arg(group, text)
                    .arg(MaximumOutlets));
        count = int(size);
    }
    settings.beginGroup(OutletArray);
    const QStringList listed = settings.childGroups();
    settings.endGroup();
    for (const QString& entry : listed) {
        qint64 index = 0;
        if (!isWholeNumber(entry, &index) || QString::number(index) != entry || index < 1 ||
            index > count)
            return refuseLogged(refuse,
                                QStringLiteral("%1 lists outlet %2 beyond its outlet\\size of %3")
                                    .arg(group, entry)
                                    .arg(count));
    }
    return count;
}

std::optional<StationSpec> _readStation(QSettings& settings, const QString& group,
                                        const QMap<QString, FuseSpec>& fuses, const Refusal& refuse)
{
    StationSpec station;
    station.name = group;
    station.parent = settings.value(ParentKey).toString();
    if (!checkParent(group, station.parent, fuses, refuse))
        return std::nullopt;
    if (settings.contains(QStringLiteral("rating"))) {
        qint64 rating = -1;
        const QString text = numberText(settings.value(QStringLiteral("rating")));
        if (!isWholeNumber(text, &rating) || rating < 0 || rating > std::numeric_limits<int>::max())
            return refuseLogged(
                refuse, QStringLiteral("the rating of %1 is not a whole number of 0 or more: %2")
                            .arg(group, text));
        station.rating = int(rating);
    }
    if (settings.contains(QStringLiteral("PhaseRotation"))) {
        const QVariant value = settings.value(QStringLiteral("PhaseRotation"));
        station.phaseRotation = int(SettingValue(value).toPhaseRotation());
        // Left empty, the rotation is derived; written, it is taken as written or not at all.
        if (station.phaseRotation == 0 && !connectionsText(value).isEmpty())
            return refuseLogged(refuse,
                                QStringLiteral("the PhaseRotation of %1 is no known rotation: %2")
                                    .arg(group, connectionsText(value)));
    }
    const std::optional<int> count = _outletCount(settings, group, refuse);
    if (!count)
        return std::nullopt;

    settings.beginReadArray(OutletArray);
    QString text1 = QStringLiteral("xxx");
    QString text2 = text1;
    int count1 = 0;
    int count2 = 0;
    QList<QVariant> connectionList;
    std::optional<QString> error;
    for (int i = 0; i < *count && !error; ++i) {
        settings.setArrayIndex(i);
        const QVariant connections = settings.value(QStringLiteral("connections"));
        connectionList.append(connections);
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
            const QString given = numberText(settings.value(QStringLiteral("priority")));
            if (const std::optional<int> priority =
                    SettingRanges::integerIn(given, MinimumPriority, MaximumPriority))
                outlet.priority = *priority;
            else
                error = QStringLiteral("the priority of outlet %1 of %2 is not a whole number "
                                       "from %3 to %4: %5")
                            .arg(i + 1)
                            .arg(group)
                            .arg(MinimumPriority)
                            .arg(MaximumPriority)
                            .arg(given);
        }
        station.outlets.append(outlet);
    }
    settings.endArray();
    if (error)
        return refuseLogged(refuse, *error);

    if (station.phaseRotation == 0)
        station.phaseRotation =
            int(SettingValue(derivedPhaseRotation(*count, text1, text2, count1, count2))
                    .toPhaseRotation());
    if (!station.outlets.isEmpty() && station.phaseRotation == 0) {
        qCCritical(lcKnTreeFile) << "readTree"
                                 << "PhaseRotation is unknown! Configuration error on" << group;
        return refuse(QStringLiteral("the phase rotation of %1 is unknown").arg(group));
    }
    for (qsizetype i = 0; i < station.outlets.size(); ++i) {
        OutletSpec& outlet = station.outlets[i];
        if (!outlet.switching)
            outlet.wiredConductors = wiredConductorsOf(connectionList.at(i), station.phaseRotation);
        outlet.fallbackConductors = fallbackConductorsOf(outlet, station.phaseRotation);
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

// The external limits of the groups, on their fuses; refuses an EMS fallback that is no
// current.
bool _readExternalLimits(QSettings& settings, const QStringList& groups, Tree& tree,
                         const Refusal& refuse)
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
                const QString text = numberText(settings.value(QStringLiteral("emsfallback")));
                qint64 fallback = -1;
                if (!isWholeNumber(text, &fallback) || fallback < 0 ||
                    fallback > std::numeric_limits<int>::max()) {
                    settings.endGroup();
                    refuseLogged(refuse, QStringLiteral("the emsfallback of %1 is not a whole "
                                                        "number of 0 or more: %2")
                                             .arg(group, text));
                    return false;
                }
                fuse.ems = settings.value(QStringLiteral("ems")).toString();
                fuse.emsFallback = int(fallback);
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
    return true;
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
        if (!isWholeNumber(entry.trimmed(), &phase) || phase < 0 || phase > 3)
            return false;
        if (phase != 0 && wired.contains(int(phase)))
            return false;
        if (phase != 0)
            wired.insert(int(phase));
    }
    return !wired.isEmpty();
}

// The rating a station group gives, nothing when it gives none (or none that reads).
std::optional<int> ratingOf(QSettings& settings)
{
    if (!settings.contains(QStringLiteral("rating")))
        return std::nullopt;
    return wholeNumberOf(settings.value(QStringLiteral("rating")));
}

// A station's rating bounds what each of its outlets may draw, while the controller is away
// too; inside the outlet's entry.
std::optional<QString> fallbackAboveRating(QSettings& settings, std::optional<int> rating,
                                           const QString& outlet, const QString& group)
{
    if (!rating || !settings.contains(QStringLiteral("fallback_current")))
        return std::nullopt;
    const std::optional<int> fallback =
        wholeNumberOf(settings.value(QStringLiteral("fallback_current")));
    if (!fallback || *fallback <= *rating)
        return std::nullopt;
    return QStringLiteral("fallback_current of %1 is above the rating of %2: %3 A")
        .arg(outlet, group)
        .arg(*fallback);
}

// The outlet entries of a station group as its stations' settings take the values the
// controller sends them.
std::optional<QString> outletError(QSettings& settings, const QString& group)
{
    const std::optional<int> stationRating = ratingOf(settings);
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
        if (!error)
            error = fallbackAboveRating(settings, stationRating, outlet, group);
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
    if (const std::optional<QString> twice = sectionGivenTwice(settings.fileName()))
        return refuseLogged(refuse, QStringLiteral("the section [%1] is given twice").arg(*twice));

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

    if (!_readExternalLimits(settings, groups, tree, refuse))
        return std::nullopt;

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

namespace {
// The fuses on the way from a station's parent up to the root.
QStringList fusesAbove(const Tree& tree, const QString& parent)
{
    QStringList chain;
    QString at = parent;
    while (tree.fuses.contains(at) && !chain.contains(at)) {
        chain.append(at);
        at = tree.fuses.value(at).parent;
    }
    return chain;
}

struct Overload {
    QString fuse;
    QString line;
};

QList<Overload> overloads(const Tree& tree)
{
    QMap<QString, std::array<qint64, 3>> sums;
    for (const StationSpec& station : tree.stations) {
        const QStringList chain = fusesAbove(tree, station.parent);
        for (const OutletSpec& outlet : station.outlets) {
            for (const QString& fuse : chain) {
                std::array<qint64, 3>& sum = sums[fuse];
                for (int phase = 0; phase < 3; ++phase)
                    sum[phase] += qint64(outlet.fallbackConductors[phase]) * outlet.fallbackCurrent;
            }
        }
    }
    QList<Overload> found;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
        const int rating = tree.fuses.value(it.key()).rating;
        int worst = 0;
        for (int phase = 1; phase < 3; ++phase) {
            if (it.value()[phase] > it.value()[worst])
                worst = phase;
        }
        if (it.value()[worst] > rating)
            found.append({it.key(), QStringLiteral("the fallback currents below fuse %1 sum to "
                                                   "%2 A on L%3, above its rating of %4 A")
                                        .arg(it.key())
                                        .arg(it.value()[worst])
                                        .arg(worst + 1)
                                        .arg(rating)});
    }
    return found;
}
} // namespace

QStringList fallbackOverloads(const Tree& tree)
{
    QStringList lines;
    for (const Overload& overload : overloads(tree))
        lines.append(overload.line);
    return lines;
}

QStringList fitFallbacks(Tree& tree)
{
    const QList<Overload> found = overloads(tree);
    QStringList lines;
    for (const Overload& overload : found) {
        lines.append(overload.line);
        for (StationSpec& station : tree.stations) {
            if (!fusesAbove(tree, station.parent).contains(overload.fuse))
                continue;
            for (OutletSpec& outlet : station.outlets) {
                outlet.fallbackCurrent = 0;
                outlet.fallbackConductors = {0, 0, 0};
            }
        }
    }
    return lines;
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
    const std::optional<Tree> tree = read(settings, &error);
    if (!tree)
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
    // Last: the sums hold only once every outlet's values are known good.
    const QStringList overloads = fallbackOverloads(*tree);
    if (!overloads.isEmpty())
        return overloads.first();
    return std::nullopt;
}

} // namespace KnTreeFile
