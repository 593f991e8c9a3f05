#pragma once

#include "costinformationtypes.h"

#include <QDBusArgument>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace CostInformationTypes {

// The published cost of a running session: nine texts carried unchanged, on the wire as
// (sssssssss) in property order. Used as a value; a copy never has a parent.
class RunningCost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeEnergyPrice READ activeEnergyPrice WRITE setActiveEnergyPrice NOTIFY
                   activeEnergyPriceChanged)
    Q_PROPERTY(QString activeHourPrice READ activeHourPrice WRITE setActiveHourPrice NOTIFY
                   activeHourPriceChanged)
    Q_PROPERTY(
        QString activeFlatFee READ activeFlatFee WRITE setActiveFlatFee NOTIFY activeFlatFeeChanged)
    Q_PROPERTY(QString nextEnergyPrice READ nextEnergyPrice WRITE setNextEnergyPrice NOTIFY
                   nextEnergyPriceChanged)
    Q_PROPERTY(
        QString nextHourPrice READ nextHourPrice WRITE setNextHourPrice NOTIFY nextHourPriceChanged)
    Q_PROPERTY(QString nextFlatFee READ nextFlatFee WRITE setNextFlatFee NOTIFY nextFlatFeeChanged)
    Q_PROPERTY(
        QString nextStartDate READ nextStartDate WRITE setNextStartDate NOTIFY nextStartDateChanged)
    Q_PROPERTY(QString totalCost READ totalCost WRITE setTotalCost NOTIFY totalCostChanged)
    Q_PROPERTY(QString currency READ currency WRITE setCurrency NOTIFY currencyChanged)

public:
    explicit RunningCost(QObject* parent = nullptr);
    RunningCost(const RunningCost& other);
    // Assignment takes the other texts without signals and keeps this object's parent.
    RunningCost& operator=(const RunningCost& other);
    RunningCost& operator=(RunningCost&& other) noexcept;

    QString activeEnergyPrice() const { return m_activeEnergyPrice; }
    QString activeHourPrice() const { return m_activeHourPrice; }
    QString activeFlatFee() const { return m_activeFlatFee; }
    QString nextEnergyPrice() const { return m_nextEnergyPrice; }
    QString nextHourPrice() const { return m_nextHourPrice; }
    QString nextFlatFee() const { return m_nextFlatFee; }
    QString nextStartDate() const { return m_nextStartDate; }
    QString totalCost() const { return m_totalCost; }
    QString currency() const { return m_currency; }

    // Each setter emits its change signal only when the text really changes.
    void setActiveEnergyPrice(const QString& text);
    void setActiveHourPrice(const QString& text);
    void setActiveFlatFee(const QString& text);
    void setNextEnergyPrice(const QString& text);
    void setNextHourPrice(const QString& text);
    void setNextFlatFee(const QString& text);
    void setNextStartDate(const QString& text);
    void setTotalCost(const QString& text);
    void setCurrency(const QString& text);

Q_SIGNALS:
    void activeEnergyPriceChanged();
    void activeHourPriceChanged();
    void activeFlatFeeChanged();
    void nextEnergyPriceChanged();
    void nextHourPriceChanged();
    void nextFlatFeeChanged();
    void nextStartDateChanged();
    void totalCostChanged();
    void currencyChanged();

private:
    void _swapTexts(RunningCost& other) noexcept;

    QString m_activeEnergyPrice;
    QString m_activeHourPrice;
    QString m_activeFlatFee;
    QString m_nextEnergyPrice;
    QString m_nextHourPrice;
    QString m_nextFlatFee;
    QString m_nextStartDate;
    QString m_totalCost;
    QString m_currency;
};

bool operator==(const RunningCost& a, const RunningCost& b);

QDBusArgument& operator<<(QDBusArgument& argument, const RunningCost& cost);
// Stores through the setters, so a long-lived receiver signals exactly the texts that changed.
const QDBusArgument& operator>>(const QDBusArgument& argument, RunningCost& cost);

} // namespace CostInformationTypes

Q_DECLARE_METATYPE(CostInformationTypes::RunningCost)
