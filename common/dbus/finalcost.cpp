/*
 * Keeps four texts in a QObject that can be copied, and streams them over D-Bus. Setters signal
 * when store() reports a change, while assignment swaps the texts and emits nothing. Both stream
 * operators must keep the same field order, since four strings carry no names on the wire.
 */
#include "finalcost.h"

#include <utility>

namespace CostInformationTypes {

namespace {
// Returns whether the field changed. QString compares null and empty as equal, so replacing one
// with the other neither stores nor signals.
bool store(QString& field, const QString& text)
{
    if (field == text)
        return false;
    field = text;
    return true;
}
} // namespace

FinalCost::FinalCost(QObject* parent)
    : QObject(parent)
{}

// QObject cannot be copied, so the base starts fresh: the copy has no parent and none of the
// other's connections.
FinalCost::FinalCost(const FinalCost& other)
    : QObject()
    , m_cost(other.m_cost)
    , m_priceText(other.m_priceText)
    , m_qrCodeText(other.m_qrCodeText)
    , m_currency(other.m_currency)
{}

FinalCost& FinalCost::operator=(const FinalCost& other)
{
    if (this != &other) {
        // The temporary takes the old texts with it at the end of this block.
        FinalCost copy(other);
        _swapTexts(copy);
    }
    return *this;
}

// Swaps rather than clears, so the source is left holding this object's former texts.
FinalCost& FinalCost::operator=(FinalCost&& other) noexcept
{
    if (this != &other)
        _swapTexts(other);
    return *this;
}

void FinalCost::_swapTexts(FinalCost& other) noexcept
{
    std::swap(m_cost, other.m_cost);
    std::swap(m_priceText, other.m_priceText);
    std::swap(m_qrCodeText, other.m_qrCodeText);
    std::swap(m_currency, other.m_currency);
}

void FinalCost::setCost(const QString& text)
{
    if (store(m_cost, text))
        Q_EMIT costChanged();
}

void FinalCost::setPriceText(const QString& text)
{
    if (store(m_priceText, text))
        Q_EMIT priceTextChanged();
}

void FinalCost::setQrCodeText(const QString& text)
{
    if (store(m_qrCodeText, text))
        Q_EMIT qrCodeTextChanged();
}

void FinalCost::setCurrency(const QString& text)
{
    if (store(m_currency, text))
        Q_EMIT currencyChanged();
}

bool operator==(const FinalCost& a, const FinalCost& b)
{
    return a.cost() == b.cost() && a.priceText() == b.priceText() &&
           a.qrCodeText() == b.qrCodeText() && a.currency() == b.currency();
}

QDBusArgument& operator<<(QDBusArgument& argument, const FinalCost& cost)
{
    argument.beginStructure();
    argument << cost.cost() << cost.priceText() << cost.qrCodeText() << cost.currency();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FinalCost& cost)
{
    QString text, priceText, qrCodeText, currency;
    argument.beginStructure();
    argument >> text >> priceText >> qrCodeText >> currency;
    argument.endStructure();
    // All four texts are read before the first setter emits, so no slot runs halfway through the
    // argument. A slot directly connected to costChanged still sees the previous price text, QR
    // code text and currency.
    cost.setCost(text);
    cost.setPriceText(priceText);
    cost.setQrCodeText(qrCodeText);
    cost.setCurrency(currency);
    return argument;
}

} // namespace CostInformationTypes
