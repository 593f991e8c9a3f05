#pragma once

#include "modbustcpregister.h"
#include "phase.h"

#include <QMap>
#include <QObject>

#include <cstdint>
#include <optional>

// The current limit per phase (A) and total power limit (kW) a Modbus client sets on a node
// under Modbus control. Every unit id reaches the same four registers.
class ExternalControlModbusTCPRegister : public QObject, public ModbusTCPRegister {
    Q_OBJECT
public:
    explicit ExternalControlModbusTCPRegister(QObject* parent = nullptr);

    int readValue(int address, int unit, bool* ok) override;
    bool writeValue(int address, int unit, int value) override;
    QString name() const override;
    QList<quint16> addresses() const override;

Q_SIGNALS:
    void gotNewCurrentLimit(Phase phase, uint16_t limit);
    void gotNewPowerLimitTotal(uint16_t limit);

private:
    // Unset until first written, so a first write of 0 is reported too.
    QMap<Phase, std::optional<quint16>> m_phaseLimits;
    std::optional<quint16> m_powerLimit;
    quint16 m_apiVersion = 1;
    quint16 m_base = 0x1000;
};
