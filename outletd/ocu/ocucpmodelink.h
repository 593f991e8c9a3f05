#pragma once

#include "commontypes.h"

#include <QObject>

// Where a control-unit driver learns the control-pilot mode the station controller wants for
// a port. The station-controller link implements it; a driver without one treats every port
// as MODE_NORMAL.
class OcuCpModeLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The port's last requested mode; MODE_NORMAL for a port that has none.
    virtual CommonTypes::CpStateMode cpStateMode(quint8 port) const = 0;

Q_SIGNALS:
    // The port's mode has changed.
    void cpStateModeUpdated(quint8 port);
};
