#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

class QSettings;

// What the tree file kirnet.ini describes, read and checked before anything of the tree is
// built. The station controller builds its tree from it; the web backend refuses an upload the
// controller would not run on, by the same reading.
namespace KnTreeFile {

// A time-out of 0 or none means the default; below the minimum the controller does not start.
inline constexpr std::int64_t DefaultCommunicationTimeout = 60;
inline constexpr std::int64_t MinimumCommunicationTimeout = 15;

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

// A station has one or two outlets.
inline constexpr int MaximumOutlets = 2;
// The outlet clamps its charging priority to this range.
inline constexpr int MinimumPriority = -9;
inline constexpr int MaximumPriority = 9;

struct OutletSpec {
    bool switching = false;
    int fallbackOutput = 0;
    int fallbackCurrent = 0;
    // Per site phase L1 to L3, how many of the outlet's conductors may carry its fallback
    // current.
    std::array<int, 3> fallbackConductors{0, 0, 0};
    // Per site phase, how many of a fixed outlet's conductors it is wired to: its connections,
    // else its station's rotation. The controller budgets the outlet on these phases.
    std::array<int, 3> wiredConductors{0, 0, 0};
    std::optional<int> priority;
};

struct StationSpec {
    QString name;
    QString parent;
    int rating = 0;
    int phaseRotation = 0;
    QList<OutletSpec> outlets;
};

struct Tree {
    QMap<QString, FuseSpec> fuses;
    QString root;
    QList<StationSpec> stations;
};

// The tree the file describes, logged as the controller reads it; nothing when the file gives
// no tree or one the controller would take other than written (a section given twice, a
// negative rating, an outlet count or priority that is no number or out of range, an unknown
// phase rotation, a negative EMS fallback), with the reason in error when given.
std::optional<Tree> read(QSettings& settings, QString* error = nullptr);

// One line per fuse below which the fallback currents that can hold at once (every outlet
// below it at its fallback, per phase) sum above its rating; naming the fuse and the sum.
QStringList fallbackOverloads(const Tree& tree);

// Sets the fallback of every outlet below such a fuse to 0 A, so that no fuse can be exceeded
// while stations fall back; the lines of fallbackOverloads.
QStringList fitFallbacks(Tree& tree);

// The station's phase rotation, in the letters of its setting, that its outlets in the tree
// give: their number, connection texts ("switch" or a phase list) and phase counts.
QString derivedPhaseRotation(int outletCount, const QString& connection1,
                             const QString& connection2, int phaseCount1, int phaseCount2);

// True when the scheduler keyword names one of the schedulers.
bool knowsScheduler(const QString& value);

// Why the controller would not run the file as written, nothing when it would: no tree, a key
// no reader takes, an unknown scheduler, a time-out below the minimum, an outlet's fallback
// or connections the station refuses, fallbacks that do not fit a fuse.
std::optional<QString> uploadError(QSettings& settings);

} // namespace KnTreeFile
