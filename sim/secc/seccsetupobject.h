#pragma once

#include "secctypes.h"
#include "simobject.h"

#include <QList>
#include <QVariantMap>

// "/com/orvex/secc" of one outlet's ISO 15118 controller: records the station-side parameters
// and the energy-transfer modes the outlet daemon hands over, and the currents and schedules
// the station controller sends; its vehicle-side signals are sent on request.
class SeccSetupObject : public SimObject {
    Q_OBJECT
public:
    explicit SeccSetupObject(QObject* parent = nullptr);

public Q_SLOTS:
    void SetProperties(const QVariantMap& properties);
    void SetSupportedEnergyTransferModes(const QList<SeccTypes::EnergyTransferMode>& modes);

    void SetAssignedCurrent(const QVariantMap& assignedCurrent);
    void SetSaSchedules(const SeccTypes::ChargingSchedules_t& chargingSchedule,
                        const SeccTypes::ChargingSchedules_t& dischargingSchedule);
    void RequestRenegotiation();
    void StopCharging();
};
