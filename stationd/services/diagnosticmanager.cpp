#include "diagnosticmanager.h"

#include "busnames.h"
#include "chargestate.h"
#include "dbusmanager.h"
#include "knmeasuredfuse.h"
#include "knnode.h"
#include "knoutlet.h"

#include "comhalvernstationcorediagnosticmanageradaptor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {
// JSON has no NaN: a phase without a reading is null.
QJsonValue reading(double value)
{
    return std::isnan(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

const char* const PhaseSuffix[] = {"1", "2", "3"};
} // namespace

DiagnosticManager::DiagnosticManager(NodeSource nodes, QObject* parent)
    : QObject(parent)
    , m_nodes(std::move(nodes))
{
    new DiagnosticManagerAdaptor(this);
    if (!DBusManager::instance().registerObject(StationCorePaths::DiagnosticManager, this))
        qFatal("NO SUCCESS!");
}

DiagnosticManager::~DiagnosticManager()
{
    DBusManager::instance().unregisterObject(StationCorePaths::DiagnosticManager);
}

int DiagnosticManager::knNumNodes() const
{
    return m_nodes ? m_nodes.count() : 0;
}

QString DiagnosticManager::knStatus() const
{
    QJsonArray nodes;
    const int count = knNumNodes();
    for (int index = 0; index < count; ++index) {
        if (const KnNode* node = m_nodes.node(index))
            nodes.append(nodeStatus(*node));
    }
    return QString::fromUtf8(QJsonDocument(nodes).toJson(QJsonDocument::Compact));
}

QJsonObject DiagnosticManager::nodeStatus(const KnNode& node)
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

    if (const auto* outlet = node.isOutlet() ? dynamic_cast<const KnOutlet*>(&node) : nullptr) {
        status.insert(QStringLiteral("connector"), outlet->evseId());
        status.insert(QStringLiteral("phase"), phaseOutputToString(outlet->phaseAssignment()));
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

    status.insert(QStringLiteral("connector"), QStringLiteral("-"));
    status.insert(QStringLiteral("phase"), QStringLiteral("All"));
    status.insert(QStringLiteral("state"), QStringLiteral("-"));
    status.insert(QStringLiteral("type"), QStringLiteral("F"));
    status.insert(QStringLiteral("online"), true);
    status.insert(QStringLiteral("connectiontype"), QStringLiteral("FUSE"));
    if (dynamic_cast<const KnMeasuredFuse*>(&node)) {
        for (Phase phase : allPhases())
            status.insert(QStringLiteral("external_load") +
                              QLatin1String(PhaseSuffix[phaseIndex(phase)]),
                          reading(node.meterCurrent(phase)));
    }
    return status;
}
