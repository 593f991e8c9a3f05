/*
 * Builds three LED groups over sysfs brightness files and registers them under ids 0 to 2. The
 * constructor does all of it; from then on the base class drives the groups.
 */
#include "belcor.h"

#include "flarionpaths.h"
#include "flarionsettings.h"
#include "ledgroup.h"
#include "ledsegmentsysfs.h"

#include <utility>

namespace {
void addSysfs(LedGroup& group, const char* file, qint32 colourKey)
{
    group.addSegment(
        std::make_shared<LedSegmentSysfs>(FlarionPaths::pcaLed(QLatin1String(file)), colourKey));
}
} // namespace

Belcor::Belcor()
{
    auto rfid = std::make_shared<LedGroup>();
    addSysfs(*rfid, "rfid-red/brightness", 3);
    addSysfs(*rfid, "rfid-green/brightness", 4);

    auto first = std::make_shared<LedGroup>();
    addSysfs(*first, "outlet1-red/brightness", 2);
    addSysfs(*first, "outlet1-green/brightness", 0);
    addSysfs(*first, "outlet1-blue/brightness", 1);
    auto second = std::make_shared<LedGroup>();
    addSysfs(*second, "outlet2-red/brightness", 2);
    addSysfs(*second, "outlet2-green/brightness", 0);
    addSysfs(*second, "outlet2-blue/brightness", 1);
    // Only the pointers change places: id 1 then drives the outlet2 files, so this must precede
    // addGroup.
    if (swapOutletSymbols())
        std::swap(first, second);

    // A group passes the limit to the segments it already holds and keeps no copy, so the segments
    // come first.
    const auto brightness = static_cast<quint8>(FlarionSettings::instance().lightIntensity());
    rfid->setMaxBrightness(brightness);
    first->setMaxBrightness(brightness);
    second->setMaxBrightness(brightness);

    addGroup(0, rfid);
    addGroup(1, first);
    addGroup(2, second);
}
