#pragma once

#include "schedule.h"

#include <QJsonObject>

namespace Ocpp {

// One OCPP 1.6 ChargingProfile as a schedule, every field checked; the caller sets the
// connector. Throws an OcppWsError kind for the first rule broken.
Schedule getSchedule(const QJsonObject& chargingProfile);
// One element of the stored profiles file: a profile with its "connectorId".
Schedule readStoredSchedule(const QJsonObject& element);

} // namespace Ocpp
