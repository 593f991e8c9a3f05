#include "vantreldbusinterface.h"

#include "busnames.h"
#include "comhalvernstationcoresessionmanagerinterface.h"
#include "outletlogging.h"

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
    // Only the three modes reach a control unit: another value would end up in its register.
    if (int(mode) < int(CommonTypes::CpStateMode::MODE_NORMAL) ||
        int(mode) > int(CommonTypes::CpStateMode::MODE_E)) {
        qCWarning(lcOutletOcu) << "_setCpStateMode" << port << "refusing unknown control-pilot mode"
                               << int(mode);
        return;
    }
    // The station controller repeats a mode on every state it enters.
    if (cpStateMode(port) == mode)
        return;
    m_modes.insert(port, mode);
    Q_EMIT cpStateModeUpdated(port);
}
