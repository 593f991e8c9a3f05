#pragma once

#include "ocppmessage.h"

namespace Ocpp {

// The station's side of the calls the central system sends.
class ChargePointBase {
public:
    virtual ~ChargePointBase() = default;
    // The CALLRESULT for call; throws an OcppWsError kind when the call cannot be answered.
    virtual OcppMessage handle(const OcppMessage& call) = 0;
};

} // namespace Ocpp
