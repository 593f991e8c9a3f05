#include "led.h"

#include "busnames.h"
#include "comhalvernledmanagerinterface.h"

#include <QDBusConnection>

Led::Led(int port, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_ledManager(new ComHalvernLedmanagerInterface(
          BusNames::LedManager, LedManagerPaths::LedManager, QDBusConnection::systemBus(), this))
{}

Led::~Led() = default;

void Led::setState(int state)
{
    m_ledManager->setOutletState(m_port, state);
}

void Led::setBrightness(int brightness)
{
    m_ledManager->setOutletBrightness(m_port, brightness);
}

void Led::indicate(int indication)
{
    m_ledManager->indicateOutlet(m_port, indication);
}
