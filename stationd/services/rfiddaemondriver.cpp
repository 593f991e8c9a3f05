/*
 * Connects the RFID daemon on the system bus with the rest of the station. Tags come in through
 * the daemon's signal and leave as gotRfidTag, while everything for the LEDs goes out through the
 * indicator daemon's connection. Whether the LEDs are driven depends on the configuration, which
 * is asked anew at each call, so a changed setting takes effect without rebuilding this object.
 */
#include "rfiddaemondriver.h"

#include "busnames.h"
#include "configurationmanager.h"
#include "ledmanagerconnection.h"
#include "logging.h"

#include "comhalvernrfiddinterface.h"

#include <QDBusConnection>

namespace {
// Without a configuration store nothing uses the reader.
bool readerInUse(bool includePending)
{
    const ConfigurationManager* configuration = ConfigurationManager::instance();
    return configuration && configuration->isRfidReaderNeeded(includePending);
}

bool rfidEnabled()
{
    // Without a configuration store the setting's built-in default decides, unlike readerInUse(),
    // which then says no.
    if (const ConfigurationManager* configuration = ConfigurationManager::instance())
        return configuration->valueBool(Setting::RfidEnabled);
    return Setting(Setting::RfidEnabled).defaultValue().toBool();
}
} // namespace

void RfidDaemonDriver::DeferredDelete::operator()(QObject* object) const
{
    object->deleteLater();
}

RfidDaemonDriver::RfidDaemonDriver(QObject* parent)
    : QObject(parent)
    , m_proxy(new RfidManagerIf(BusNames::Rfidd, RfiddPaths::Rfid, QDBusConnection::systemBus()))
{
    connect(m_proxy.get(), &RfidManagerIf::TagsReceived, this, &RfidDaemonDriver::_onTagReceived);
}

void RfidDaemonDriver::showReaderUse()
{
    if (readerInUse(false))
        LedManagerConnection::instance().enableRfid();
    else
        LedManagerConnection::instance().disableRfid();
}

RfidDaemonDriver::~RfidDaemonDriver()
{
    // The proxy lives on until the event loop deletes it; disconnecting now keeps a late tag from
    // reaching a driver that is being destroyed.
    m_proxy->disconnect(this);
}

bool RfidDaemonDriver::isEnabled() const
{
    return rfidEnabled() && m_proxy;
}

void RfidDaemonDriver::indicate(int indication)
{
    if (readerInUse(true))
        LedManagerConnection::instance().indicateRfid(indication);
}

void RfidDaemonDriver::setBrightness(int percentage)
{
    LedManagerConnection::instance().setRfidBrightness(percentage);
}

int RfidDaemonDriver::readerError(int reader) const
{
    // Readers count from 1, the array from 0: reader 2 is read from index 1, and 0 or 3 gives -1.
    if (reader < 1 || reader > int(m_readerErrors.size()))
        return -1;
    return m_readerErrors[reader - 1];
}

void RfidDaemonDriver::_onTagReceived(int controller, const QString& tag, int)
{
    emit gotRfidTag(controller, tag);
}

void RfidDaemonDriver::_onReaderError(int controller, int error)
{
    qCDebug(lcRfid) << "_onReaderError" << controller << ":" << error;
    // A number outside the array is not stored, but the failure is still signalled below. Error 0
    // reports the reader as working again.
    if (controller >= 1 && controller <= int(m_readerErrors.size()))
        m_readerErrors[controller - 1] = error;
    emit readerFailure(controller, error != 0);
}
