#pragma once

#include "clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <type_traits>

// A timer on the program's clock, used as a QTimer is. On the machine's clock it is an event
// loop timer, as cheap as a QTimer; while a test's ManualClock is installed the timers of the
// main thread started meanwhile fire when the test steps that clock. A zero interval means "when
// the event loop next turns" and is never the clock's business.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(QObject* parent = nullptr);
    ~ClockTimer() override;

    void setInterval(int ms) { _setInterval(ms); }
    void setInterval(std::chrono::milliseconds interval) { _setInterval(int(interval.count())); }
    int interval() const { return m_interval; }
    std::chrono::milliseconds intervalAsDuration() const
    {
        return std::chrono::milliseconds(m_interval);
    }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    void setTimerType(Qt::TimerType type) { m_type = type; }
    Qt::TimerType timerType() const { return m_type; }

    bool isActive() const { return m_id != 0 || m_manual; }
    // Milliseconds until it fires, -1 when it is not running.
    int remainingTime() const;

    void start();
    void start(int ms);
    void start(std::chrono::milliseconds interval) { start(int(interval.count())); }
    void stop();

    // QTimer::singleShot on the program's clock; the call is dropped with its context.
    template <typename Functor>
    static void singleShot(int ms, const QObject* context, Functor&& call)
    {
        if (ms <= 0 || !Clock::manual())
            QTimer::singleShot(ms, context, std::forward<Functor>(call));
        else
            _manualSingleShot(ms, context, std::function<void()>(std::forward<Functor>(call)));
    }
    template <typename Functor>
    static void singleShot(std::chrono::milliseconds interval, const QObject* context,
                           Functor&& call)
    {
        singleShot(int(interval.count()), context, std::forward<Functor>(call));
    }
    template <typename Receiver>
    requires std::is_base_of_v<QObject, Receiver>
    static void singleShot(int ms, Receiver* receiver, void (Receiver::*slot)())
    {
        singleShot(ms, receiver, [receiver, slot] { (receiver->*slot)(); });
    }
    template <typename Receiver>
    requires std::is_base_of_v<QObject, Receiver>
    static void singleShot(std::chrono::milliseconds interval, Receiver* receiver,
                           void (Receiver::*slot)())
    {
        singleShot(int(interval.count()), receiver, slot);
    }

Q_SIGNALS:
    void timeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class ManualClock;

    void _setInterval(int ms);
    // Runs the timer anew from now with its interval.
    void _run();
    void _halt();
    void _fired();
    static void _manualSingleShot(int ms, const QObject* context, std::function<void()> call);

    int m_id = 0;                    // the event loop timer, when it runs on the machine's clock
    ManualClock* m_manual = nullptr; // the clock it waits on, when a test's
    int m_interval = 0;
    bool m_singleShot = false;
    Qt::TimerType m_type = Qt::CoarseTimer;
};
