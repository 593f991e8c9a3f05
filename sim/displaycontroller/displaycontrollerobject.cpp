/*
 * Exports a backlight state that starts as true and is read from the base class's property store,
 * so each read is logged.
 */
#include "displaycontrollerobject.h"

#include "busnames.h"

#include "comorvexdisplaycontrolleradaptor.h"

DisplayControllerObject::DisplayControllerObject(QObject* parent)
    : SimObject(parent)
{
    // Owned by this object as its child.
    new DisplaycontrollerAdaptor(this);
    declareProperty(DisplayControllerInterfaces::DisplayController,
                    QStringLiteral("BackLightState"), true);
}

bool DisplayControllerObject::backLightState() const
{
    return readProperty(DisplayControllerInterfaces::DisplayController,
                        QStringLiteral("BackLightState"))
        .toBool();
}
