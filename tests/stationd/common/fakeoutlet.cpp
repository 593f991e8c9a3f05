/*
 * Gives neutral bodies to the three FakeOutlet overrides that the header only declares.
 */
#include "fakeoutlet.h"

#include "idtoken.h"
#include "ocpptypes.h"
#include "outletrecords.h"

Ocpp::StatusNotification FakeOutlet::statusNotification()
{
    return {};
}

MeterValues FakeOutlet::sampleMeterValues(ReadingContext)
{
    return {};
}

void FakeOutlet::updateSessionTag(IdToken) {}
