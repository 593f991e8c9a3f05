/*
 * Keeps an outlet's current limits in a map, one per kind, and derives the permitted current as
 * the lowest of them. Setting a kind again replaces its value, and a suspension is simply a limit
 * of 0 A. Nothing derived is cached, so a change counts from the next query on. Without any limit
 * currentLimit answers 0 A, not unlimited.
 */
#include "outlet.h"

#include "constants.h"
#include "logging.h"

// The category keeps the pointer to its name, so the name is copied into a member instead of being
// passed as the temporary string.
Outlet::Outlet(std::string name)
    : m_categoryName{}
    , m_category(copyString(m_categoryName, sizeof(m_categoryName), "outlet." + name))
{}

Outlet::~Outlet() = default;

// The present assignment is left out, or an outlet could never be given more than it already has.
// With an assignment of 10, a connector limit of 32 and a fuse limit of 25 the answer is 25. Kinds
// not excluded here, such as SUSPENDED_MANUAL, still bring it down to 0.
int Outlet::maxAssignableCurrent()
{
    return _lowestLimit({LIMIT_ASSIGNMENT, SUSPENDED, SUSPENDED_EVDISCONNECTED}).value_or(0);
}

void Outlet::setAssignmentLimitation(LimitationType kind, int amps)
{
    qCDebug(m_category) << "setAssignmentLimitation"
                        << "Adding limit" << limitationTypeToString(kind) << "(" << amps << ")";
    const auto existing = m_limits.constFind(kind);
    if (existing != m_limits.constEnd() && existing.value() == amps)
        return;
    const std::optional<int> before = _lowestLimit({});
    m_limits.insert(kind, amps);
    const std::optional<int> after = _lowestLimit({});
    // The first limit always prints. Adding 20 A beside 16 A leaves the lowest at 16 and prints
    // nothing.
    if (!before || before != after)
        _printLimits();
}

// Without an amount the kind blocks the outlet, as 0 A undercuts every positive limit.
void Outlet::setAssignmentLimitation(LimitationType kind)
{
    setAssignmentLimitation(kind, 0);
}

void Outlet::removeAssignmentLimitation(LimitationType kind)
{
    qCDebug(m_category) << "removeAssignmentLimitation"
                        << "Removing limit" << limitationTypeToString(kind);
    if (!m_limits.contains(kind))
        return;
    const std::optional<int> before = _lowestLimit({});
    m_limits.remove(kind);
    const std::optional<int> after = _lowestLimit({});
    // Removing the last limit always prints.
    if (!before || !after || before != after)
        _printLimits();
}

bool Outlet::hasLimitation(LimitationType kind) const
{
    return m_limits.contains(kind);
}

int Outlet::limit(LimitationType kind) const
{
    return m_limits.value(kind, Constants::NoLimitCurrent);
}

// A missing assignment means 0 A, whereas limit() answers NoLimitCurrent for the same missing
// entry.
int Outlet::assignedCurrent() const
{
    return m_limits.value(LIMIT_ASSIGNMENT, 0);
}

int Outlet::currentLimit() const
{
    return _lowestLimit({}).value_or(0);
}

QString Outlet::limitationTypeToString(LimitationType kind)
{
    // There is no default label, so compilers can warn about a kind without a name. A number
    // outside the enumeration ends up below, 42 as "UNKNOWN<42>".
    switch (kind) {
    case LIMIT_ASSIGNMENT:
        return QStringLiteral("LIMIT_ASSIGNMENT");
    case LIMIT_CONNECTOR:
        return QStringLiteral("LIMIT_CONNECTOR");
    case LIMIT_FUSE:
        return QStringLiteral("LIMIT_FUSE");
    case LIMIT_PROFILE:
        return QStringLiteral("LIMIT_PROFILE");
    case LIMIT_OCU_TEMPERATURE:
        return QStringLiteral("LIMIT_OCU_TEMPERATURE");
    case LIMIT_ENERGY_METER_TEMPERATURE:
        return QStringLiteral("LIMIT_ENERGY_METER_TEMPERATURE");
    case LIMIT_FUSE_TEMPERATURE:
        return QStringLiteral("LIMIT_FUSE_TEMPERATURE");
    case LIMIT_CABLE:
        return QStringLiteral("LIMIT_CABLE");
    case LIMIT_USER_MAX:
        return QStringLiteral("LIMIT_USER_MAX");
    case LIMIT_AUTOMATION:
        return QStringLiteral("LIMIT_AUTOMATION");
    case SUSPENDED:
        return QStringLiteral("SUSPENDED");
    case SUSPENDED_ENERGYLIMIT:
        return QStringLiteral("SUSPENDED_ENERGYLIMIT");
    case SUSPENDED_ENERGYMETERFAULT:
        return QStringLiteral("SUSPENDED_ENERGYMETERFAULT");
    case SUSPENDED_ENERGY_METER_SESSION_START_PENDING:
        return QStringLiteral("SUSPENDED_ENERGY_METER_SESSION_START_PENDING");
    case SUSPENDED_EVDISCONNECTED:
        return QStringLiteral("SUSPENDED_EVDISCONNECTED");
    case SUSPENDED_MANUAL:
        return QStringLiteral("SUSPENDED_MANUAL");
    }
    return QStringLiteral("UNKNOWN<%1>").arg(static_cast<qint32>(kind));
}

void Outlet::_printLimits()
{
    qCInfo(m_category) << "_printLimits"
                       << "New limit is" << currentLimit();
    for (auto it = m_limits.constBegin(); it != m_limits.constEnd(); ++it)
        qCDebug(m_category) << "_printLimits"
                            << "  " << limitationTypeToString(it.key()) << it.value();
}

// Empty when no limit is left after the exclusions, which lets the setters tell "no limit" from a
// limit of 0 A.
std::optional<int> Outlet::_lowestLimit(const QList<LimitationType>& excluded) const
{
    std::optional<int> lowest;
    for (auto it = m_limits.constBegin(); it != m_limits.constEnd(); ++it) {
        if (excluded.contains(it.key()))
            continue;
        if (!lowest || it.value() < *lowest)
            lowest = it.value();
    }
    return lowest;
}
