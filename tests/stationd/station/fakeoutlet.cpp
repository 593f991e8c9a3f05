#include "fakeoutlet.h"

// Empty records in place of the status, meter-value and token types, which the limits never
// touch; replace them by the real headers once those exist.
namespace Ocpp {
struct StatusNotification {};
} // namespace Ocpp
class MeterValues {};
class IdToken {};

Ocpp::StatusNotification FakeOutlet::statusNotification()
{
    return {};
}

MeterValues FakeOutlet::sampleMeterValues(ReadingContext)
{
    return {};
}

void FakeOutlet::updateSessionTag(IdToken) {}
