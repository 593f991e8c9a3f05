/*
 * Constructs the frame recorder; the recording itself is inline in the class.
 */
#include "ocubusobject.h"

OcuBusObject::OcuBusObject(QObject* parent)
    : SimObject(parent)
{}
