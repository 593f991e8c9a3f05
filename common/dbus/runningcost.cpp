/*
 * Implements a QObject that behaves like a value: nine texts that can be copied, assigned,
 * compared and sent over D-Bus. Changes take two paths. The setters go through store and signal
 * each real change, and reading from the bus uses them too; assignment goes through _swapTexts and
 * signals nothing. A new text has to be added to the copy constructor, the swap, the comparison
 * and both stream operators alike.
 */
#include "runningcost.h"

#include <utility>

namespace CostInformationTypes {

namespace {
// Stores the text and reports whether it differed; equal length and characters mean no change.
bool store(QString& field, const QString& text)
{
    // QString treats a null and an empty string as equal, so going from one to the other neither
    // stores nor signals.
    if (field == text)
        return false;
    field = text;
    return true;
}
} // namespace

RunningCost::RunningCost(QObject* parent)
    : QObject(parent)
{}

// QObject itself cannot be copied, so its base starts fresh: signal connections stay with the
// source and only the texts come over.
RunningCost::RunningCost(const RunningCost& other)
    : QObject()
    , m_activeEnergyPrice(other.m_activeEnergyPrice)
    , m_activeHourPrice(other.m_activeHourPrice)
    , m_activeFlatFee(other.m_activeFlatFee)
    , m_nextEnergyPrice(other.m_nextEnergyPrice)
    , m_nextHourPrice(other.m_nextHourPrice)
    , m_nextFlatFee(other.m_nextFlatFee)
    , m_nextStartDate(other.m_nextStartDate)
    , m_totalCost(other.m_totalCost)
    , m_currency(other.m_currency)
{}

RunningCost& RunningCost::operator=(const RunningCost& other)
{
    if (this != &other) {
        // The copy is swapped in and then takes the old texts with it when it goes out of scope.
        RunningCost copy(other);
        _swapTexts(copy);
    }
    return *this;
}

RunningCost& RunningCost::operator=(RunningCost&& other) noexcept
{
    // The source is not emptied: it ends up with the texts this object held before.
    if (this != &other)
        _swapTexts(other);
    return *this;
}

// Swaps the texts alone, since the QObject part, with its parent and connections, has to stay with
// its object. A text left out here would silently survive both assignments.
void RunningCost::_swapTexts(RunningCost& other) noexcept
{
    std::swap(m_activeEnergyPrice, other.m_activeEnergyPrice);
    std::swap(m_activeHourPrice, other.m_activeHourPrice);
    std::swap(m_activeFlatFee, other.m_activeFlatFee);
    std::swap(m_nextEnergyPrice, other.m_nextEnergyPrice);
    std::swap(m_nextHourPrice, other.m_nextHourPrice);
    std::swap(m_nextFlatFee, other.m_nextFlatFee);
    std::swap(m_nextStartDate, other.m_nextStartDate);
    std::swap(m_totalCost, other.m_totalCost);
    std::swap(m_currency, other.m_currency);
}

// As in the other setters, the text is stored before the signal, so a slot that reads it back sees
// the new value, and one that sets the same text again causes no further signal.
void RunningCost::setActiveEnergyPrice(const QString& text)
{
    if (store(m_activeEnergyPrice, text))
        Q_EMIT activeEnergyPriceChanged();
}

void RunningCost::setActiveHourPrice(const QString& text)
{
    if (store(m_activeHourPrice, text))
        Q_EMIT activeHourPriceChanged();
}

void RunningCost::setActiveFlatFee(const QString& text)
{
    if (store(m_activeFlatFee, text))
        Q_EMIT activeFlatFeeChanged();
}

void RunningCost::setNextEnergyPrice(const QString& text)
{
    if (store(m_nextEnergyPrice, text))
        Q_EMIT nextEnergyPriceChanged();
}

void RunningCost::setNextHourPrice(const QString& text)
{
    if (store(m_nextHourPrice, text))
        Q_EMIT nextHourPriceChanged();
}

void RunningCost::setNextFlatFee(const QString& text)
{
    if (store(m_nextFlatFee, text))
        Q_EMIT nextFlatFeeChanged();
}

void RunningCost::setNextStartDate(const QString& text)
{
    if (store(m_nextStartDate, text))
        Q_EMIT nextStartDateChanged();
}

void RunningCost::setTotalCost(const QString& text)
{
    if (store(m_totalCost, text))
        Q_EMIT totalCostChanged();
}

void RunningCost::setCurrency(const QString& text)
{
    if (store(m_currency, text))
        Q_EMIT currencyChanged();
}

bool operator==(const RunningCost& a, const RunningCost& b)
{
    return a.activeEnergyPrice() == b.activeEnergyPrice() &&
           a.activeHourPrice() == b.activeHourPrice() && a.activeFlatFee() == b.activeFlatFee() &&
           a.nextEnergyPrice() == b.nextEnergyPrice() && a.nextHourPrice() == b.nextHourPrice() &&
           a.nextFlatFee() == b.nextFlatFee() && a.nextStartDate() == b.nextStartDate() &&
           a.totalCost() == b.totalCost() && a.currency() == b.currency();
}

QDBusArgument& operator<<(QDBusArgument& argument, const RunningCost& cost)
{
    argument.beginStructure();
    // The order written here is the wire format and must match operator>>; as all nine are
    // strings, a swapped pair would not show up as a type error.
    argument << cost.activeEnergyPrice() << cost.activeHourPrice() << cost.activeFlatFee()
             << cost.nextEnergyPrice() << cost.nextHourPrice() << cost.nextFlatFee()
             << cost.nextStartDate() << cost.totalCost() << cost.currency();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RunningCost& cost)
{
    // The whole structure is read into locals first, so no slot runs while the argument is half
    // read.
    QString activeEnergyPrice, activeHourPrice, activeFlatFee, nextEnergyPrice, nextHourPrice,
        nextFlatFee, nextStartDate, totalCost, currency;
    argument.beginStructure();
    argument >> activeEnergyPrice >> activeHourPrice >> activeFlatFee >> nextEnergyPrice >>
        nextHourPrice >> nextFlatFee >> nextStartDate >> totalCost >> currency;
    argument.endStructure();
    // Signals go out one by one: a slot on an early one still sees the old texts of the fields set
    // after it. If only the total differs, totalCostChanged is the sole signal.
    cost.setActiveEnergyPrice(activeEnergyPrice);
    cost.setActiveHourPrice(activeHourPrice);
    cost.setActiveFlatFee(activeFlatFee);
    cost.setNextEnergyPrice(nextEnergyPrice);
    cost.setNextHourPrice(nextHourPrice);
    cost.setNextFlatFee(nextFlatFee);
    cost.setNextStartDate(nextStartDate);
    cost.setTotalCost(totalCost);
    cost.setCurrency(currency);
    return argument;
}

} // namespace CostInformationTypes
