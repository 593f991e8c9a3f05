#pragma once

#include "costinformationtypes.h"

#include <QDBusArgument>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace CostInformationTypes {

// The final cost of a finished session: four texts carried unchanged, on the wire as (ssss).
// Used as a value; a copy never has a parent.
class FinalCost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString cost READ cost WRITE setCost NOTIFY costChanged)
    Q_PROPERTY(QString priceText READ priceText WRITE setPriceText NOTIFY priceTextChanged)
    Q_PROPERTY(QString qrCodeText READ qrCodeText WRITE setQrCodeText NOTIFY qrCodeTextChanged)
    Q_PROPERTY(QString currency READ currency WRITE setCurrency NOTIFY currencyChanged)

public:
    explicit FinalCost(QObject* parent = nullptr);
    FinalCost(const FinalCost& other);
    // Assignment takes the other texts without signals and keeps this object's parent;
    // assigning a new FinalCost is how a holder clears it.
    FinalCost& operator=(const FinalCost& other);
    FinalCost& operator=(FinalCost&& other) noexcept;

    QString cost() const { return m_cost; }
    QString priceText() const { return m_priceText; }
    QString qrCodeText() const { return m_qrCodeText; }
    QString currency() const { return m_currency; }

    // Each setter emits its change signal only when the text really changes.
    void setCost(const QString& text);
    void setPriceText(const QString& text);
    void setQrCodeText(const QString& text);
    void setCurrency(const QString& text);

Q_SIGNALS:
    void costChanged();
    void priceTextChanged();
    void qrCodeTextChanged();
    void currencyChanged();

private:
    void _swapTexts(FinalCost& other) noexcept;

    QString m_cost;
    QString m_priceText;
    QString m_qrCodeText;
    QString m_currency;
};

bool operator==(const FinalCost& a, const FinalCost& b);

QDBusArgument& operator<<(QDBusArgument& argument, const FinalCost& cost);
// Stores through the setters, so a long-lived receiver signals exactly the texts that changed.
const QDBusArgument& operator>>(const QDBusArgument& argument, FinalCost& cost);

} // namespace CostInformationTypes

Q_DECLARE_METATYPE(CostInformationTypes::FinalCost)
