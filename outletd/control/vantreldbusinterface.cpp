#include "vantreldbusinterface.h"

#include "busnames.h"
#include "comhalvernstationcoresessionmanagerinterface.h"

#include <QDBusConnection>
#include <QDBusMetaType>

VantrelDBusInterface::VantrelDBusInterface(QObject* parent)
    : OcuCpModeLink(parent)
{
    // The signal's mode is only delivered once its bus type is known.
    qDBusRegisterMetaType<CommonTypes::CpStateMode>();
    m_sessionManager = std::make_unique<ComHalvernStationcoreSessionManagerInterface>(
        BusNames::StationCore, StationCorePaths::SessionManager, QDBusConnection::systemBus());
    connect(m_sessionManager.get(), &ComHalvernStationcoreSessionManagerInterface::SetCpStateMode,
            this, &VantrelDBusInterface::_setCpStateMode);
}

VantrelDBusInterface::~VantrelDBusInterface() = default;

CommonTypes::CpStateMode VantrelDBusInterface::cpStateMode(quint8 port) const
{
    return m_modes.value(port, CommonTypes::CpStateMode::MODE_NORMAL);
}

void VantrelDBusInterface::_setCpStateMode(uchar port, CommonTypes::CpStateMode mode)
{
    // The station controller repeats a mode on every state it enters.
    if (cpStateMode(port) == mode)
        return;
    m_modes.insert(port, mode);
    Q_EMIT cpStateModeUpdated(port);
}
