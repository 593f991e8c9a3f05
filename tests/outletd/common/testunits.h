#pragma once

#include "modbusunit.h"
#include "nullmeter.h"

#include <QElapsedTimer>

#include <atomic>
#include <mutex>

#include <sys/resource.h>

// A unit that reads two holding registers of its address every period (0: back to back) and
// counts the answers. Its faulty and stale flags are the test's to set.
class PollingUnit : public ModbusUnit {
public:
    PollingUnit(int address, qint64 periodMs, int type = Meter)
        : m_address(address)
        , m_period(periodMs)
        , m_type(type)
    {}

    void useContext(modbus_t* context) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_lastPoll.start();
        }
        modbus_set_slave(context, m_address);
        quint16 words[2];
        ++(readRegisters(context, 0, 2, words) == 2 ? m_good : m_bad);
    }
    bool isStale() const override { return stale; }
    bool isFaulty() const override { return faulty; }
    int unitType() const override { return m_type; }
    qint64 msecsUntilDue() const override
    {
        std::lock_guard lock(m_mutex);
        return m_lastPoll.isValid() ? m_period - m_lastPoll.elapsed() : 0;
    }
    void resetStaleValues() override { ++staleResets; }

    int good() const { return m_good; }
    int bad() const { return m_bad; }
    int polls() const { return m_good + m_bad; }

    std::atomic<bool> stale{false};
    std::atomic<bool> faulty{false};
    std::atomic<int> staleResets{0};

private:
    const int m_address;
    const qint64 m_period;
    const int m_type;
    mutable std::mutex m_mutex;
    QElapsedTimer m_lastPoll;
    std::atomic<int> m_good{0};
    std::atomic<int> m_bad{0};
};

// A polled meter as the manager hands meters out: the placeholder's answers, a Modbus type.
class PolledMeter : public NullMeter, public PollingUnit {
    Q_OBJECT
public:
    PolledMeter(int address, EnergyMeterType type, qint64 periodMs)
        : PollingUnit(address, periodMs)
        , m_type(type)
    {}
    QString info() const override { return QStringLiteral("TEST:polled"); }
    EnergyMeterType meterType() const override { return m_type; }

private:
    const EnergyMeterType m_type;
};

// CPU time of this process so far, in milliseconds.
inline double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}
