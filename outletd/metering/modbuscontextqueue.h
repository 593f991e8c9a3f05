#pragma once

#include "modbuspath.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <modbus/modbus.h>

class ModbusUnit;

// The state of one device as its channel sees it.
enum class ContextState : int {
    Unknown = 0,
    Running = 1,
    Stale = 2,
    Faulty = 3,
};

// One serial line: its libmodbus context and the units on it, served in turn by the line's
// reader thread (process()), and raw register requests from outside, which the same thread
// serves between the units' turns.
class ModbusContextQueue : public QObject {
    Q_OBJECT
public:
    struct LineSettings {
        int baudRate = 9600;
        bool debug = false;
    };

    enum class RawStatus {
        Done,
        // Every attempt failed; error is errno of the last one.
        Failed,
        // The slave address is not one of the line's.
        BadAddress,
        NoContext,
        // The line stopped before the request was served.
        Stopped,
    };
    // One holding-register exchange with any device on the line. attempt runs on the reader
    // thread with the slave selected; finished too, once, and must not block.
    struct RawRequest {
        int slave = 0;
        std::function<bool(modbus_t*)> attempt;
        std::function<void(RawStatus status, int error)> finished;
        int attemptsMade = 0;
    };
    // Attempts per raw request, each one turn of its own.
    static constexpr int RawAttempts = 3;
    // Raw requests that may wait on one line.
    static constexpr int MaxWaitingRawRequests = 8;

    // Opens the line; when it cannot be opened the context stays null until the reader thread
    // manages to open it.
    ModbusContextQueue(Modbus::Channel channel, const LineSettings& settings,
                       QObject* parent = nullptr);
    // The reader thread must have left process().
    ~ModbusContextQueue() override;

    // Set-up only, before the reader thread starts.
    void addUnit(ModbusUnit* unit);
    int unitCount() const;
    Modbus::Channel channel() const { return m_channel; }

    // The reader thread's body: serves the units until stop().
    void process();
    // Makes process() return; callable from any thread.
    void stop();

    // Queues a raw request; false, without calling finished, when too many wait already or the
    // line has stopped. After each attempt the units get the line for twice as long as the
    // attempt took, so that a device that does not answer costs them a third of it at most.
    bool submit(RawRequest request);

    // Holds the units' polling still: pause(), then waitUntilIdle(); resume() goes on. Raw
    // requests wait meanwhile.
    void pause();
    void resume();
    bool isBusy() const;
    bool waitUntilIdle(int timeoutMs);
    // Null while the line is not open.
    modbus_t* context() const { return m_context; }

    static QString stateText(ContextState state);
    // How often a line that cannot be opened is tried again (5000 ms).
    static void setReopenInterval(int milliseconds);

private:
    // One pass over the line; answers how long the thread may sleep afterwards, -1 to end.
    int _useContext();
    bool _openContext(bool firstAttempt);
    void _closeContext();
    bool _lineLost() const;
    void _trackState(ModbusUnit* unit, int* sleepMs);
    void _dumpStates();
    // Clears busy, then sleeps up to milliseconds, woken by pause(), stop() and a raw request.
    void _rest(int milliseconds);
    // -1 without a waiting raw request, 0 when one may go now, else how long it is held.
    qint64 _rawWaitMs() const;
    void _serveRawRequest();
    void _failRawRequests(RawStatus status);

    const Modbus::Channel m_channel;
    const LineSettings m_settings;
    modbus_t* m_context = nullptr;

    // Reader thread only.
    std::deque<ModbusUnit*> m_units;
    QMap<int, ContextState> m_states;
    QElapsedTimer m_stateDump;
    std::chrono::steady_clock::time_point m_rawHeldUntil;
    // After a stale unit, the units rest; raw requests need not.
    std::chrono::steady_clock::time_point m_unitsRestUntil;

    // The handshake with raw access and stop().
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_busy = false;
    bool m_running = true;
    bool m_stopping = false;
    bool m_rawArrived = false;
    std::deque<RawRequest> m_rawRequests;
};
