#pragma once

#include "commontypes.h"
#include "ocucpmodelink.h"

#include <QMap>

#include <memory>

class ComHalvernStationcoreSessionManagerInterface;

// The control-pilot modes the station controller's session manager asks for, per port. Every
// control-unit driver keeps one of its own; each hears the modes of all ports and announces a
// port only when its mode really changed. A port never asked for counts as MODE_NORMAL.
class VantrelDBusInterface : public OcuCpModeLink {
    Q_OBJECT
public:
    // Follows the session manager on the system bus from here on.
    explicit VantrelDBusInterface(QObject* parent = nullptr);
    ~VantrelDBusInterface() override;

    CommonTypes::CpStateMode cpStateMode(quint8 port) const override;

private Q_SLOTS:
    void _setCpStateMode(uchar port, CommonTypes::CpStateMode mode);

private:
    std::unique_ptr<ComHalvernStationcoreSessionManagerInterface> m_sessionManager;
    QMap<quint8, CommonTypes::CpStateMode> m_modes;
};
