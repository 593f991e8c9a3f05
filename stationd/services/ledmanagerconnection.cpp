#include "ledmanagerconnection.h"

#include "busnames.h"

#include "comhalvernledmanagerinterface.h"

#include <QDBusConnection>

LedManagerConnection& LedManagerConnection::instance()
{
    static LedManagerConnection connection;
    return connection;
}

LedManagerConnection::LedManagerConnection()
    : m_ledManager(std::make_unique<LedManagerIf>(BusNames::LedManager, LedManagerPaths::LedManager,
                                                  QDBusConnection::systemBus()))
{}

LedManagerConnection::~LedManagerConnection() = default;

// The pending replies are dropped on purpose: nothing is read back from the daemon.

void LedManagerConnection::setOutletState(int port, int state)
{
    m_ledManager->setOutletState(port, state);
}

void LedManagerConnection::setOutletBrightness(int port, int brightness)
{
    m_ledManager->setOutletBrightness(port, brightness);
}

void LedManagerConnection::setBrightness(int brightness)
{
    setOutletBrightness(1, brightness);
    setOutletBrightness(2, brightness);
}

void LedManagerConnection::indicateOutlet(int port, int indication)
{
    m_ledManager->indicateOutlet(port, indication);
}

void LedManagerConnection::setRfidBrightness(int percentage)
{
    m_ledManager->setRfidBrightness(percentage);
}

void LedManagerConnection::indicateRfid(int indication)
{
    m_ledManager->indicateRfid(indication);
}

void LedManagerConnection::enableRfid()
{
    m_ledManager->enableRfid();
}

void LedManagerConnection::disableRfid()
{
    m_ledManager->disableRfid();
}
