#pragma once

#include "modbustcpregister.h"

#include <QByteArray>
#include <QMap>
#include <QTimer>

#include <chrono>
#include <functional>

class Outlet;

// Outlet state and meter values for home automation, and a client's cap on the outlet's
// current. The unit id is the outlet's port. The cap is a lease: unless a client writes it again
// within the lease time (ModbusTcpTimings) it lapses, and it reaches the outlet at most once a
// second, the last value written.
class AutomationModbusTCPRegister : public ModbusTCPRegister {
public:
    // outletOf answers the station's outlet of a port (none when absent), asked on every
    // access so that later outlets are served; rescheduled runs after a new cap.
    AutomationModbusTCPRegister(std::function<Outlet*(int port)> outletOf,
                                std::function<void()> rescheduled);

    int readValue(int address, int unit, bool* ok) override;
    bool writeValue(int address, int unit, int value) override;
    int checkWrite(int address, int unit, int value) override;
    QString name() const override;
    QList<quint16> addresses() const override;
    quint16 base() const { return m_base; }
    // The largest cap a client may write, in amperes.
    static constexpr int MaxCurrentLimit = 80;

private:
    Outlet* _outlet(int unit) const;
    quint16 _meterType(int unit);
    quint16 _serialRegister(int unit, int index);
    static quint16 _currentLimit(Outlet& outlet);
    using Clock = std::chrono::steady_clock;
    struct Cap {
        quint16 amps = 0;
        Clock::time_point expires;
        // The outlet has not been given amps yet.
        bool pending = false;
        bool given = false;
        Clock::time_point givenAt;
    };
    // Gives caps due, ends those that lapsed, and waits for the next.
    void _service();
    void _give(int unit, Cap& cap, Clock::time_point now);

    std::function<Outlet*(int)> m_outletOf;
    std::function<void()> m_rescheduled;
    QMap<int, quint16> m_meterTypes;
    QMap<int, Cap> m_caps;
    QTimer m_timer;
    QMap<int, QByteArray> m_serialNumbers;
    quint16 m_apiVersion = 1;
    quint16 m_base = 0x1000;
};
