#include "clocktimer.h"

#include "manualclock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimerEvent>

ClockTimer::ClockTimer(QObject* parent)
    : QObject(parent)
{}

ClockTimer::~ClockTimer()
{
    if (m_manual)
        m_manual->_cancel(this);
}

int ClockTimer::remainingTime() const
{
    if (m_manual)
        return m_manual->_remainingMs(this);
    if (m_id == 0)
        return -1;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        return dispatcher->remainingTime(m_id);
    return -1;
}

void ClockTimer::start()
{
    _halt();
    _run();
}

void ClockTimer::start(int ms)
{
    m_interval = ms;
    start();
}

void ClockTimer::stop()
{
    _halt();
}

void ClockTimer::_setInterval(int ms)
{
    m_interval = ms;
    // As QTimer: a running timer starts again with the new interval.
    if (isActive())
        start();
}

void ClockTimer::_run()
{
    ManualClock* manual = Clock::manual();
    // A test steps its clock on its own thread; timers of other threads keep real time.
    if (manual && m_interval > 0 && thread() == QCoreApplication::instance()->thread()) {
        m_manual = manual;
        manual->_schedule(this, m_interval);
    } else {
        m_id = startTimer(std::chrono::milliseconds(std::max(m_interval, 0)), m_type);
    }
}

void ClockTimer::_halt()
{
    if (m_id != 0) {
        killTimer(m_id);
        m_id = 0;
    }
    if (m_manual) {
        m_manual->_cancel(this);
        m_manual = nullptr;
    }
}

void ClockTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_id) {
        QObject::timerEvent(event);
        return;
    }
    if (m_singleShot)
        _halt();
    Q_EMIT timeout();
}

void ClockTimer::_fired()
{
    // The manual clock has taken it off its schedule already.
    if (m_singleShot)
        m_manual = nullptr;
    else
        m_manual->_schedule(this, m_interval);
    Q_EMIT timeout();
}

void ClockTimer::_manualSingleShot(int ms, const QObject* context, std::function<void()> call)
{
    if (context && context->thread() != QCoreApplication::instance()->thread())
        QTimer::singleShot(ms, context, std::move(call));
    else
        Clock::manual()->_scheduleCall(ms, context, std::move(call));
}
