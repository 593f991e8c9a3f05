/*
 * Builds the status records that service tools read, one flat JSON object per node. The source
 * wraps a node count and an index lookup, and turns each node it is asked for into a record at
 * that moment, so nothing is cached here. A record starts with the values any node can answer,
 * goes on per phase, and ends in either an outlet part or a fuse part that fills the same
 * descriptive keys.
 */
#include "knnodestatus.h"

#include "chargestate.h"
#include "knmeasuredfuse.h"
#include "knnode.h"
#include "knoutlet.h"

#include <QJsonValue>

#include <cmath>

namespace {
// JSON has no NaN: a phase without a reading is null.
QJsonValue reading(double value)
{
    // A reading of 0 A stays the number 0, so a reader can tell it from a phase that was not
    // measured.
    return std::isnan(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// Indexed by phaseIndex, so the order must follow it; the keys come out as "assigned1",
// "measured1", "limit1" and so on.
const char* const PhaseSuffix[] = {"1", "2", "3"};
} // namespace

DiagnosticManager::NodeSource KnNodeStatus::source(std::function<int()> count,
                                                   std::function<const KnNode*(int)> node)
{
    // Calling an empty std::function throws, so without both callbacks the source stays empty.
    if (!count || !node)
        return {};
    return {std::move(count), [node = std::move(node)](int index) -> std::optional<QJsonObject> {
                const KnNode* each = node(index);
                // A null node gives no record, not an empty object.
                return each ? std::optional<QJsonObject>(of(*each)) : std::nullopt;
            }};
}

QJsonObject KnNodeStatus::of(const KnNode& node)
{
    QJsonObject status;
    status.insert(QStringLiteral("depth"), node.depth());
    status.insert(QStringLiteral("identity"), node.name());
    status.insert(QStringLiteral("leaf"), node.isOutlet());
    status.insert(QStringLiteral("rating"), node.rating());
    status.insert(QStringLiteral("pwm"), node.usableCurrent());
    const PhaseCurrents measured = node.measuredCurrents();
    for (Phase phase : allPhases()) {
        const QString suffix = QLatin1String(PhaseSuffix[phaseIndex(phase)]);
        status.insert(QStringLiteral("assigned") + suffix, node.assignedCurrent(phase));
        status.insert(QStringLiteral("measured") + suffix, reading(measured.value(phase)));
        status.insert(QStringLiteral("limit") + suffix, node.limit(phase));
    }

    // The cast reaches getters that KnNode does not have. Should it fail, the node gets the fuse
    // values below.
    if (const auto* outlet = node.isOutlet() ? dynamic_cast<const KnOutlet*>(&node) : nullptr) {
        status.insert(QStringLiteral("connector"), outlet->evseId());
        status.insert(QStringLiteral("phase"), phaseOutputToString(outlet->phaseAssignment()));
        // A number here, while a fuse has the text "-" under the same key; "connector" differs in
        // the same way.
        status.insert(QStringLiteral("state"), int(chargeStateToInt(outlet->chargeState())));
        status.insert(QStringLiteral("type"),
                      outlet->phaseSwitching() ? QStringLiteral("~") : QStringLiteral("="));
        status.insert(QStringLiteral("online"), !outlet->isOffline());
        status.insert(QStringLiteral("connectiontype"), outlet->connectionType());
        status.insert(QStringLiteral("outlet_type"), outlet->outletTypeName());
        status.insert(QStringLiteral("min_allowed"), outlet->minAllowedCurrent());
        status.insert(QStringLiteral("max_allowed"), outlet->maxAllowedAssignment());
        return status;
    }

    // A fuse has no connector, session or link of its own, so these keys carry fixed values.
    status.insert(QStringLiteral("connector"), QStringLiteral("-"));
    status.insert(QStringLiteral("phase"), QStringLiteral("All"));
    status.insert(QStringLiteral("state"), QStringLiteral("-"));
    status.insert(QStringLiteral("type"), QStringLiteral("F"));
    status.insert(QStringLiteral("online"), true);
    status.insert(QStringLiteral("connectiontype"), QStringLiteral("FUSE"));
    // Only a measured fuse gets "external_load1" to "external_load3"; other nodes lack the keys.
    if (dynamic_cast<const KnMeasuredFuse*>(&node)) {
        for (Phase phase : allPhases())
            status.insert(QStringLiteral("external_load") +
                              QLatin1String(PhaseSuffix[phaseIndex(phase)]),
                          reading(node.meterCurrent(phase)));
    }
    return status;
}
