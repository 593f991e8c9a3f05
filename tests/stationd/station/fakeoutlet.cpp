#include "fakeoutlet.h"

#include "idtoken.h"

// Empty records in place of the status and meter-value types, which the limits never touch;
// replace them by the real headers once those exist.
namespace Ocpp {
struct StatusNotification {};
} // namespace Ocpp
class MeterValues {};

Ocpp::StatusNotification FakeOutlet::statusNotification()
{
    return {};
}

MeterValues FakeOutlet::sampleMeterValues(ReadingContext)
{
    return {};
}

void FakeOutlet::updateSessionTag(IdToken) {}
