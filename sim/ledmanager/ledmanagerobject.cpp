/*
 * Notes each request through recordCall() and changes no LED state, which is why the parameters
 * stay unnamed; the adaptor made in the constructor is a child of the object and is deleted with
 * it.
 */
#include "ledmanagerobject.h"

#include "comhalvernledmanageradaptor.h"

LedManagerObject::LedManagerObject(QObject* parent)
    : SimObject(parent)
{
    new LedmanagerAdaptor(this);
}

void LedManagerObject::setOutletState(int, int)
{
    recordCall();
}

void LedManagerObject::setOutletBrightness(int, int)
{
    recordCall();
}

void LedManagerObject::indicateOutlet(int, int)
{
    recordCall();
}

void LedManagerObject::setRfidBrightness(int)
{
    recordCall();
}

void LedManagerObject::indicateRfid(int)
{
    recordCall();
}

void LedManagerObject::enableRfid()
{
    recordCall();
}

void LedManagerObject::disableRfid()
{
    recordCall();
}
