#pragma once

#include "modbustcpregister.h"

#include <QByteArray>
#include <QMap>

#include <functional>

class Outlet;

// Outlet state and meter values for home automation, and a client's cap on the outlet's
// current. The unit id is the outlet's port.
class AutomationModbusTCPRegister : public ModbusTCPRegister {
public:
    // outletOf answers the station's outlet of a port (none when absent), asked on every
    // access so that later outlets are served; rescheduled runs after a new cap.
    AutomationModbusTCPRegister(std::function<Outlet*(int port)> outletOf,
                                std::function<void()> rescheduled);

    int readValue(int address, int unit, bool* ok) override;
    bool writeValue(int address, int unit, int value) override;
    QString name() const override;
    QList<quint16> addresses() const override;
    quint16 base() const { return m_base; }

private:
    Outlet* _outlet(int unit) const;
    quint16 _meterType(int unit);
    quint16 _serialRegister(int unit, int index);
    static quint16 _currentLimit(Outlet& outlet);

    std::function<Outlet*(int)> m_outletOf;
    std::function<void()> m_rescheduled;
    QMap<int, quint16> m_meterTypes;
    QMap<int, quint16> m_automationLimits;
    QMap<int, QByteArray> m_serialNumbers;
    quint16 m_apiVersion = 1;
    quint16 m_base = 0x1000;
};
