#pragma once

#include "modbuspath.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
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
// reader thread (process()). Raw register access from the main thread shares the context
// through pause(), waitUntilIdle() and resume().
class ModbusContextQueue : public QObject {
    Q_OBJECT
public:
    struct LineSettings {
        int baudRate = 9600;
        bool debug = false;
    };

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

    // Raw access: pause(), then waitUntilIdle(); while both hold, context() is the
    // requester's alone; resume() gives it back.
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
    // Clears busy, then sleeps up to milliseconds, woken by pause() and stop().
    void _rest(int milliseconds);

    const Modbus::Channel m_channel;
    const LineSettings m_settings;
    modbus_t* m_context = nullptr;

    // Reader thread only.
    std::deque<ModbusUnit*> m_units;
    QMap<int, ContextState> m_states;
    QElapsedTimer m_stateDump;

    // The handshake with raw access and stop().
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_busy = false;
    bool m_running = true;
    bool m_stopping = false;
};
