/*
 * Records every SlacListen call without acting on the flag it carries.
 */
#include "slacmanagerobject.h"

#include "comorvexslacmanageradaptor.h"

SlacManagerObject::SlacManagerObject(QObject* parent)
    : SimObject(parent)
{
    new SlacmanagerAdaptor(this);
}

void SlacManagerObject::SlacListen(bool)
{
    recordCall();
}
