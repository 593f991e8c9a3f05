/*
 * Sets up the daemon in init() and then lives on two timers: one feeds the systemd watchdog, the
 * other redraws the panel. D-Bus objects and the status indicator are children of this object,
 * while the panel and buzzer are shared pointers. The board probe picks the panel class.
 */
#include "flarion.h"

#include "belcor.h"
#include "boardvariant.h"
#include "buzzer.h"
#include "dbusflarion.h"
#include "flarionlogging.h"
#include "flariontiming.h"
#include "interfaces.h"
#include "quenby.h"
#include "statusindicator.h"
#include "tarvik.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

Flarion::Flarion(QObject* parent)
    : QObject(parent)
{}

// Buzzer first, then the panel (whose segments darken their LEDs); the children follow.
Flarion::~Flarion()
{
    // reset() gives up only this object's share: whoever still holds a pointer from buzzer() or
    // panel() keeps that object alive.
    m_buzzer.reset();
    m_panel.reset();
}

int Flarion::init(const QStringList& arguments)
{
    Q_UNUSED(arguments)
    qCInfo(lcFlarion) << "Flarion Version:" << VT_VERSION;
    qCInfo(lcFlarion) << VT_GIT_COMMIT;
    qCInfo(lcFlarion) << "Indicator daemon of the Vantrel station software";
    qCInfo(lcFlarion) << "Built with Qt" << QT_VERSION_STR << "running on" << qVersion();
    qCInfo(lcFlarion) << "Build date: " << __DATE__ << "@" << __TIME__;

    const FlarionTiming& timing = FlarionTiming::current();
    m_watchdog = new QTimer(this);
    // Single shot and armed again in _notifyWatchdog, so a changed interval counts from the next
    // feed.
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &Flarion::_notifyWatchdog);
    m_watchdog->start(timing.watchdog);

    m_screen = new QTimer(this);
    // Qt's default coarse timers may be off by about 5 percent, which would make the ticks uneven.
    m_screen->setTimerType(Qt::PreciseTimer);
    connect(m_screen, &QTimer::timeout, this, &Flarion::_updateScreen);
    m_screen->start(timing.screenTick);

    new dbus::DBusFlarion(this, this);
    auto* status = new status::StatusIndicator(this);
    auto* inputs = new dbus::Interfaces(this);
    connect(inputs, &dbus::Interfaces::factoryResetStarted, status,
            &status::StatusIndicator::onFactoryResetStarted);
    connect(inputs, &dbus::Interfaces::factoryResetFinished, status,
            &status::StatusIndicator::onFactoryResetFinished);
    connect(inputs, &dbus::Interfaces::connectedToBackend, status,
            &status::StatusIndicator::onConnectedToBackend);
    connect(inputs, &dbus::Interfaces::hasWanConnection, status,
            &status::StatusIndicator::onHasWanConnection);
    connect(inputs, &dbus::Interfaces::hotSpotStatus, status,
            &status::StatusIndicator::onHotSpotStatus);

    m_buzzer = std::make_shared<Buzzer>();
    switch (detectBoardVariant()) {
    case BoardVariant::Tarvik:
        m_panel = std::make_shared<Tarvik>();
        break;
    case BoardVariant::Belcor:
        m_panel = std::make_shared<Belcor>();
        break;
    case BoardVariant::Quenby:
        m_panel = std::make_shared<Quenby>();
        break;
    }
    return 0;
}

void Flarion::_notifyWatchdog()
{
    // Sent from the event loop, so a blocked loop stops the feed. The service's watchdog limit
    // must be longer than the interval, 45 s by default.
    sd_notify(0, "WATCHDOG=1\n");
    m_watchdog->start(FlarionTiming::current().watchdog);
}

void Flarion::_updateScreen()
{
    // Null until init() has made the panel, and again once the destructor has reset it.
    if (m_panel)
        m_panel->update();
}
