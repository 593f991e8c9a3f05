#pragma once

#include "apicontroller.h"

#include <chrono>
#include <memory>
#include <mutex>

class DBusInterfaces;

// The production tests of the RS485 line, the RFID reader and its LEDs with the buzzer.
class PtmController : public AuthorizationLevelApiController {
public:
    struct Timings {
        std::chrono::milliseconds rfidListen{10000};
        std::chrono::milliseconds rfidPoll{1000};
        std::chrono::milliseconds buzzerLed{2000};
    };
    explicit PtmController(std::shared_ptr<DBusInterfaces> interfaces);
    PtmController(std::shared_ptr<DBusInterfaces> interfaces, Timings timings);
    int defaultAuthLevel() const override;

private:
    void testRs485(RequestContext& request);
    void testRfid(RequestContext& request);
    void testBuzzerLed(RequestContext& request);

    std::shared_ptr<DBusInterfaces> m_interfaces;
    const Timings m_timings;
    // One RFID test at a time: the reader has one last tag, and a test that ends stops
    // listening.
    std::timed_mutex m_rfidTest;
};
