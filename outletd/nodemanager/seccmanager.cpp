/*
 * Pushes one outlet's fixed EVSE data to its SECC daemon over the system bus. The constructor
 * builds the property map, starts watching for the daemon's name and, if the name is already
 * taken, calls the slot that a later registration would trigger. A daemon that restarts therefore
 * gets the whole set again.
 */
#include "seccmanager.h"

#include "busnames.h"
#include "outletlogging.h"
#include "secctypes.h"

#include "comorvexseccsetupinterface.h"

#include <QDBusConnectionInterface>
#include <QDebug>

SeccManager::SeccManager(const SeccLinkParameters& parameters)
    : m_objectPath(SeccNames::ObjectPath)
    , m_connection(QDBusConnection::systemBus())
    , m_serviceName(SeccNames::service(parameters.port))
{
    // Both discharge limits are fixed at 0; the other values come from the link's parameters.
    m_properties = {
        {QStringLiteral("EVSE ID"), parameters.evseId},
        {QStringLiteral("EVSE NOMINAL VOLTAGE"), parameters.nominalVoltage},
        {QStringLiteral("EVSE MAX SUPPORTED CURRENT"), parameters.maxCurrent},
        {QStringLiteral("EVSE NOMINAL FREQUENCY"), parameters.nominalFrequency},
        {QStringLiteral("EVSE MIN SUPPORTED CURRENT"), parameters.minCurrent},
        {QStringLiteral("EVSE MAX SUPPORTED DISCHARGE CURRENT"), 0},
        {QStringLiteral("EVSE MIN SUPPORTED DISCHARGE CURRENT"), 0},
    };

    // Registration only: a name handed from one owner straight to the next sends nothing.
    m_watcher.setConnection(m_connection);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
    m_watcher.addWatchedService(m_serviceName);
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &SeccManager::onServiceRegistered);

    // The proxy has to exist before the slot can run, because the slot uses it unchecked and may
    // be called directly just below.
    m_setup =
        std::make_shared<ComOrvexSeccSetupInterface>(m_serviceName, m_objectPath, m_connection);

    // The watcher reports only registrations still to come; without this check a daemon that was
    // up first would get nothing until it restarted.
    if (m_connection.interface() && m_connection.interface()->isServiceRegistered(m_serviceName)) {
        qCDebug(lcOutletSecc) << "SeccManager"
                              << "SECC service is already registered, sending signal";
        onServiceRegistered();
    }
    qCDebug(lcOutletSecc) << "SeccManager"
                          << "Secc" << parameters.port << " manager is running";
}

SeccManager::~SeccManager() = default;

void SeccManager::onServiceRegistered()
{
    // One connection and one destination: the daemon gets the properties before the modes.
    m_setup->SetProperties(m_properties);
    // The same two AC modes go out for each link, whatever its parameters.
    m_setup->SetSupportedEnergyTransferModes({SeccTypes::EnergyTransferMode::AC_Single_Phase,
                                              SeccTypes::EnergyTransferMode::AC_Three_Phase});
    qCInfo(lcOutletSecc) << "onServiceRegistered"
                         << "Portvane has provided properties to Secc";
}
