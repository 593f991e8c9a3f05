#pragma once

#include "logthrottle.h"
#include "modbustcpregister.h"
#include "phase.h"

#include <QMap>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>

class ExternalLimit;

// The current limit per phase (A) and total power limit (kW) a Modbus client sets on a node
// under Modbus control. Every unit id reaches the same four registers. What a client writes is
// a lease: unless a client writes again within the lease time (ModbusTcpTimings), every value
// lapses at once and the registers read what is in force without them again.
class ExternalControlModbusTCPRegister : public QObject, public ModbusTCPRegister {
    Q_OBJECT
public:
    explicit ExternalControlModbusTCPRegister(QObject* parent = nullptr);

    // The limit whose resting values (the fuse's rating) the registers read while no client
    // holds them and bound what a client may write; without one they read 0 and take any value.
    void setLimit(const ExternalLimit* limit) { m_limit = limit; }

    int readValue(int address, int unit, bool* ok) override;
    bool writeValue(int address, int unit, int value) override;
    int checkWrite(int address, int unit, int value) override;
    QString name() const override;
    QList<quint16> addresses() const override;

Q_SIGNALS:
    void gotNewCurrentLimit(Phase phase, uint16_t limit);
    void gotNewPowerLimitTotal(uint16_t limit);
    // No client renewed the values in time: they are gone.
    void leaseLapsed();

private:
    // The largest value a register takes.
    int _ceiling(int offset) const;
    void _lapse();

    // Unset while no client holds a value, so the first write after a start or a lapse is
    // reported whatever it is.
    QMap<Phase, std::optional<quint16>> m_phaseLimits;
    std::optional<quint16> m_powerLimit;
    quint16 m_apiVersion = 1;
    quint16 m_base = 0x1000;
    const ExternalLimit* m_limit = nullptr;
    QTimer m_lease;
    LogThrottle m_changeLines;
};
