#include "seccsetupobject.h"

#include "comorvexseccsetupadaptor.h"

SeccSetupObject::SeccSetupObject(QObject* parent)
    : SimObject(parent)
{
    new SetupAdaptor(this);
}

void SeccSetupObject::SetProperties(const QVariantMap&)
{
    recordCall();
}

void SeccSetupObject::SetSupportedEnergyTransferModes(const QList<SeccTypes::EnergyTransferMode>&)
{
    recordCall();
}
