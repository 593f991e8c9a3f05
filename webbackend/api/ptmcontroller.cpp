#include "ptmcontroller.h"

#include "authlevel.h"
#include "dbusinterfaces.h"
#include "logger.h"

#include <thread>

PtmController::PtmController(std::shared_ptr<DBusInterfaces> interfaces)
    : PtmController(std::move(interfaces), Timings())
{}

PtmController::PtmController(std::shared_ptr<DBusInterfaces> interfaces, Timings timings)
    : m_interfaces(std::move(interfaces))
    , m_timings(timings)
{
    const std::string base = "/api/ptm/";
    addEndpoint("testrs485", "GET", base + "test/rs485",
                api::bind(this, &PtmController::testRs485));
    addEndpoint("testrfid", "GET", base + "test/rfid", api::bind(this, &PtmController::testRfid));
    addEndpoint("testbuzzerled", "GET", base + "test/buzzerled",
                api::bind(this, &PtmController::testBuzzerLed));
}

int PtmController::defaultAuthLevel() const
{
    return auth::OEM;
}

void PtmController::testRs485(RequestContext& request)
{
    if (m_interfaces->getPortvanePtmIf()->testRS485())
        request.answerText(200, "OK");
    else
        request.answerText(424, "Modbus test failed");
}

void PtmController::testRfid(RequestContext& request)
{
    // The listen time counts from the request, so a test queued behind another still answers
    // within it rather than after every test before it.
    const auto deadline = std::chrono::steady_clock::now() + m_timings.rfidListen;
    std::unique_lock one(m_rfidTest, std::defer_lock);
    if (!one.try_lock_until(deadline)) {
        logf(LogDebug, "testrfid", "Reader busy with another test until the listen time ended");
        request.answerText(500, "Rfid test failed");
        return;
    }
    m_interfaces->getRfidIf()->listenForTags(true);
    logf(LogDebug, "testrfid", "Testing RFID, scanning for tags");
    std::optional<QString> found;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(m_timings.rfidPoll);
        found = m_interfaces->getRfidIf()->lastTag();
        if (found)
            logf(LogDebug, "testrfid", "Tag found: %s", found->toUtf8().constData());
    }
    m_interfaces->getRfidIf()->listenForTags(false);
    logf(LogDebug, "testrfid", "Test completed");
    if (found)
        request.answerText(200, "OK, tag: " + found->toStdString());
    else
        request.answerText(500, "Rfid test failed");
}

void PtmController::testBuzzerLed(RequestContext& request)
{
    m_interfaces->getLedManagerIf()->setRfidBrightness(100);
    m_interfaces->getLedManagerIf()->indicateRfid(2);
    std::this_thread::sleep_for(m_timings.buzzerLed);
    m_interfaces->getLedManagerIf()->setRfidBrightness(0);
    request.answerText(200, "OK");
}
