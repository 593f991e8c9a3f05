/*
 * Keeps the controllers in call order; a repeated pointer appears twice.
 */
#include "embeddedstation.h"

EmbeddedStation::EmbeddedStation(QObject* parent)
    : QObject(parent)
{}

void EmbeddedStation::addChargeController(ChargeController* controller)
{
    m_controllers.append(controller);
}
