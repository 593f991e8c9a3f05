/*
 * Offers the LED manager on the system bus and passes its calls on to the current panel and
 * buzzer. The constructor exports the object and then claims the service name, undoing the export
 * if the claim fails. Each slot asks the application for the panel anew and drops the call when
 * there is none. Outlet states and indications go through m_stateHandler, while brightness and the
 * reader's persistent light go straight to the panel.
 */
#include "dbusflarion.h"

#include "comhalvernledmanageradaptor.h"
#include "flarion.h"
#include "flarionbus.h"
#include "flarionlogging.h"
#include "flariontiming.h"
#include "ledpanel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace dbus {

namespace {
// The reader's green LED; its red and blue get the off indication.
constexpr qint32 RfidGroup = 0;
// The LED's key within the group, used by both enableRfid and disableRfid.
constexpr qint32 RfidGreen = 4;
} // namespace

DBusFlarion::DBusFlarion(Flarion* app, QObject* parent)
    : QObject(parent)
    , m_app(app)
{
    qCInfo(lcFlarionDbus) << "DBusFlarion"
                          << "init";
    auto* adaptor = new LedmanagerAdaptor(this);
    QDBusConnection bus = QDBusConnection::systemBus();
    // The object is there before the name: the peers send the LEDs' state again as soon as the
    // name appears.
    if (!bus.registerObject(FlarionBus::LedManagerPath, adaptor,
                            QDBusConnection::ExportAllContents)) {
        qCCritical(lcFlarion) << "DBusFlarion"
                              << "Failed to init dbus!";
        return;
    }
    // Without the name the exported object has no use, so it is withdrawn. The constructor still
    // completes; the failure shows only in the log.
    if (!_claimName(bus)) {
        bus.unregisterObject(FlarionBus::LedManagerPath);
        return;
    }
    qCInfo(lcFlarion) << "DBusFlarion"
                      << "dbus init successful!";
}

DBusFlarion::~DBusFlarion() = default;

bool DBusFlarion::_claimName(QDBusConnection& bus)
{
    QString error;
    if (QDBusConnectionInterface* daemon = bus.interface()) {
        // The claim below is a blocking call, so this limits how long a silent bus daemon can hold
        // up the start.
        daemon->setTimeout(FlarionTiming::current().busCallTimeout);
        // Not queued: a second daemon must fail here rather than wait for the name.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claim =
            daemon->registerService(FlarionBus::LedManagerService,
                                    QDBusConnectionInterface::DontQueueService);
        if (claim.isValid() && claim.value() == QDBusConnectionInterface::ServiceRegistered)
            return true;
        // The bus daemon answers a name that has an owner without an error of its own.
        error = claim.isValid() ? QStringLiteral("The name %1 already has an owner")
                                      .arg(FlarionBus::LedManagerService)
                                : claim.error().message();
    } else {
        // There is no interface object when the connection to the bus is not up; the reason is
        // then in the connection's last error.
        error = bus.lastError().message();
    }
    qCCritical(lcFlarion) << "DBusFlarion"
                          << "Failed to register dbus service!";
    qCCritical(lcFlarion).noquote() << "DBusFlarion" << error;
    return false;
}

void DBusFlarion::setOutletState(int port, int stateEnum)
{
    // The local copy is tested and then used, so one call works with one panel throughout.
    if (const auto panel = m_app->panel())
        m_stateHandler.setState(panel, port, stateEnum);
}

void DBusFlarion::setOutletBrightness(int port, int brightness)
{
    // The cast keeps the low eight bits, so only 0 to 255 arrive unchanged; 300 would become 44.
    if (const auto panel = m_app->panel())
        panel->setMaxBrightness(port, static_cast<quint8>(brightness));
}

void DBusFlarion::indicateOutlet(int port, int indication)
{
    if (const auto panel = m_app->panel())
        m_stateHandler.setLedIndication(panel, port, indication);
}

void DBusFlarion::setRfidBrightness(int percentage)
{
    // The reader is group 0 in the same numbering as the outlet ports, so setOutletBrightness with
    // port 0 reaches the same limit.
    if (const auto panel = m_app->panel())
        panel->setMaxBrightness(RfidGroup, static_cast<quint8>(percentage));
}

void DBusFlarion::indicateRfid(int indication)
{
    const auto panel = m_app->panel();
    if (!panel)
        return;
    const auto buzzer = m_app->buzzer();
    // The indication needs both devices: without a buzzer the call ends here and the panel shows
    // nothing either.
    if (!buzzer) {
        qCInfo(lcFlarion) << "indicateRfid"
                          << "No buzzer configured for indication";
        return;
    }
    m_stateHandler.setRfidIndication(panel, buzzer, indication);
}

void DBusFlarion::enableRfid()
{
    // Set as a persistent indication directly on the panel, so unlike indicateRfid it needs no
    // buzzer.
    if (const auto panel = m_app->panel())
        panel->setPersistentIndication(RfidGroup, {{RfidGreen, {On, 0, 0, 1000, Off}}});
}

void DBusFlarion::disableRfid()
{
    // Names the same group and LED as enableRfid; the two must stay a pair.
    if (const auto panel = m_app->panel())
        panel->setPersistentIndication(RfidGroup, {{RfidGreen, OffIndication}});
}

} // namespace dbus
