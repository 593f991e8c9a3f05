#include "ledmanagerconnection.h"

#include "busnames.h"
#include "rootinstalled.h"

#include "comhalvernledmanagerinterface.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace {
// The reader indications of the indicator daemon.
constexpr int RfidSentToCentralSystem = 0;
constexpr int RfidTagAccepted = 1;
constexpr int RfidTagRefused = 2;
constexpr int RfidProgrammingOn = 3;
constexpr int RfidProgrammingOff = 4;
constexpr int RfidTagStored = 5;
constexpr int RfidTagRemoved = 6;
} // namespace

LedManagerConnection& LedManagerConnection::instance()
{
    return RootInstalled<LedManagerConnection>::installedOrMade(
        [] { return new LedManagerConnection; });
}

void LedManagerConnection::setInstance(LedManagerConnection* connection)
{
    RootInstalled<LedManagerConnection>::install(connection);
}

LedManagerConnection::LedManagerConnection()
    : m_ledManager(std::make_unique<LedManagerIf>(BusNames::LedManager, LedManagerPaths::LedManager,
                                                  QDBusConnection::systemBus()))
    , m_watcher(new QDBusServiceWatcher(BusNames::LedManager, QDBusConnection::systemBus(),
                                        QDBusServiceWatcher::WatchForRegistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &LedManagerConnection::_resend);
}

LedManagerConnection::~LedManagerConnection() = default;

// The pending replies are dropped on purpose: nothing is read back from the daemon.

void LedManagerConnection::setOutletState(int port, int state)
{
    m_ledManager->setOutletState(port, state);
}

void LedManagerConnection::setOutletBrightness(int port, int brightness)
{
    m_outletBrightness.insert(port, brightness);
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
    m_rfidBrightness = percentage;
    m_ledManager->setRfidBrightness(percentage);
}

void LedManagerConnection::indicateRfid(int indication)
{
    // Programming-mode results only beep; the reader's LEDs keep what they show.
    if (indication != RfidTagStored && indication != RfidTagRemoved)
        m_rfidIndication = indication;
    m_ledManager->indicateRfid(indication);
}

void LedManagerConnection::enableRfid()
{
    m_rfidEnabled = true;
    m_rfidIndication.reset();
    m_ledManager->enableRfid();
}

void LedManagerConnection::disableRfid()
{
    m_rfidEnabled = false;
    m_rfidIndication.reset();
    m_ledManager->disableRfid();
}

void LedManagerConnection::_resend()
{
    for (auto it = m_outletBrightness.cbegin(); it != m_outletBrightness.cend(); ++it)
        m_ledManager->setOutletBrightness(it.key(), it.value());
    if (m_outletStates) {
        for (const auto& [port, state] : m_outletStates())
            m_ledManager->setOutletState(port, state);
    }
    if (m_rfidBrightness)
        m_ledManager->setRfidBrightness(*m_rfidBrightness);
    // What the reader's LEDs showed in the end, without the sound: a beep now would announce a
    // tag nobody presented. Only the programming mode has no silent picture of its own.
    if (!m_rfidIndication) {
        if (m_rfidEnabled)
            *m_rfidEnabled ? m_ledManager->enableRfid() : m_ledManager->disableRfid();
        return;
    }
    switch (*m_rfidIndication) {
    case RfidSentToCentralSystem:
    case RfidProgrammingOn:
        m_ledManager->indicateRfid(*m_rfidIndication);
        break;
    case RfidTagAccepted:
    case RfidTagRefused:
    case RfidProgrammingOff:
        // Green steady once their blinks are over.
        m_ledManager->enableRfid();
        break;
    default:
        m_ledManager->disableRfid();
        break;
    }
}
