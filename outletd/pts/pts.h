#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <modbus.h>

class QCoreApplication;
class ClockTimer;

// The production test of a board without readable settings: a Modbus RTU master on the
// control-unit line asks a slave on the external line for a known register value, which only
// arrives when the production fixture joins the two RS-485 buses. Served at /pts under the
// daemon's usual bus name; keeps systemd's watchdog fed.
//
// The slave side runs on one thread of its own that answers at most one request per test. Its
// receive has a time-out, so that it sees the stop flag and the destructor can join it.
class Pts : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 ExpectedValue = 12345;

    // Ends the process when the bus name or /pts cannot be had.
    explicit Pts(QObject* parent = nullptr);
    ~Pts() override;

    // A port could not be set up, or the slave side failed once: every test fails from then on.
    bool failed() const { return m_failed; }

public Q_SLOTS:
    bool TestRS485();

private Q_SLOTS:
    void _notifyWatchdog();

private:
    bool setupMaster();
    bool setupSlave();
    bool _ping();
    // Answers one request on the slave side; returns early when asked to stop.
    void _pong();
    void _serveSlave();
    bool _stopping();

    std::atomic<bool> m_failed{false};
    // Slave thread only, once it runs.
    modbus_t* m_slaveContext = nullptr;
    // Main thread only.
    modbus_t* m_masterContext = nullptr;
    modbus_mapping_t* m_mbMapping = nullptr;
    ClockTimer* m_watchdog = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pongRequested = false;
    bool m_stop = false;
    std::thread m_slaveThread;
};
