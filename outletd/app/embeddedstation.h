#pragma once

#include <QList>
#include <QObject>

class ChargeController;

// The outlets of this board in the order they were created, port 1 first. The controllers live
// until the process ends; the station does not own them.
class EmbeddedStation : public QObject {
    Q_OBJECT
public:
    explicit EmbeddedStation(QObject* parent = nullptr);

    void addChargeController(ChargeController* controller);
    QList<ChargeController*> chargeControllers() const { return m_controllers; }

private:
    QList<ChargeController*> m_controllers;
};
