/*
 * Takes the station's setup and control calls through two adaptors on one object and only records
 * them, so the slots leave their parameters unnamed.
 */
#include "seccsetupobject.h"

#include "comorvexsecccontrolleradaptor.h"
#include "comorvexseccsetupadaptor.h"

SeccSetupObject::SeccSetupObject(QObject* parent)
    : SimObject(parent)
{
    // The adaptors are children of this object, which deletes them with itself.
    new SetupAdaptor(this);
    new ControllerAdaptor(this);
}

void SeccSetupObject::SetProperties(const QVariantMap&)
{
    recordCall();
}

void SeccSetupObject::SetSupportedEnergyTransferModes(const QList<SeccTypes::EnergyTransferMode>&)
{
    recordCall();
}

void SeccSetupObject::SetAssignedCurrent(const QVariantMap&)
{
    recordCall();
}

void SeccSetupObject::SetSaSchedules(const SeccTypes::ChargingSchedules_t&,
                                     const SeccTypes::ChargingSchedules_t&)
{
    recordCall();
}

void SeccSetupObject::RequestRenegotiation()
{
    recordCall();
}

void SeccSetupObject::StopCharging()
{
    recordCall();
}
