/*
 * Forwards LED requests for one port over D-Bus and remembers the last state and brightness, which
 * _resend() replays when the indicator daemon registers its name.
 */
#include "led.h"

#include "busnames.h"
#include "comhalvernledmanagerinterface.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

Led::Led(int port, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_ledManager(new ComHalvernLedmanagerInterface(
          BusNames::LedManager, LedManagerPaths::LedManager, QDBusConnection::systemBus(), this))
    , m_watcher(new QDBusServiceWatcher(BusNames::LedManager, QDBusConnection::systemBus(),
                                        QDBusServiceWatcher::WatchForRegistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &Led::_resend);
}

Led::~Led() = default;

void Led::setState(int state)
{
    // Remembered before sending, so a state set while the daemon is away still reaches it on
    // registration.
    m_state = state;
    m_ledManager->setOutletState(m_port, state);
}

void Led::setBrightness(int brightness)
{
    m_brightness = brightness;
    m_ledManager->setOutletBrightness(m_port, brightness);
}

void Led::indicate(int indication)
{
    m_ledManager->indicateOutlet(m_port, indication);
}

void Led::_resend()
{
    // Tests whether a brightness was ever set, not its value: 0 is sent again, an unset one is
    // skipped.
    if (m_brightness)
        m_ledManager->setOutletBrightness(m_port, *m_brightness);
    if (m_state)
        m_ledManager->setOutletState(m_port, *m_state);
}
