/*
 * Builds the panel's LED groups, one for the RFID light and one per outlet, from brightness files.
 * The constructor does it all: it fills each group with segments, gives the groups the configured
 * brightness and registers them by number.
 */
#include "tarvik.h"

#include "flarionpaths.h"
#include "flarionsettings.h"
#include "ledgroup.h"
#include "ledsegmentsysfs.h"

namespace {
std::shared_ptr<LedSegmentSysfs> sysfs(const char* file, qint32 colourKey)
{
    return std::make_shared<LedSegmentSysfs>(FlarionPaths::pcaLed(QLatin1String(file)), colourKey);
}
} // namespace

Tarvik::Tarvik()
{
    auto rfid = std::make_shared<LedGroup>();
    rfid->addSegment(sysfs("rfid-red/brightness", 3));
    rfid->addSegment(sysfs("rfid-green/brightness", 4));
    rfid->addSegment(sysfs("rfid-blue/brightness", 5));

    // One object goes into both outlet groups, because both drive the same brightness file.
    auto cross = std::make_shared<SharedLedSegmentSysfs>(
        FlarionPaths::pcaLed(QStringLiteral("outlet-red/brightness")), 2);
    auto outlet1 = std::make_shared<LedGroup>();
    outlet1->addSegment(sysfs("outlet1-green/brightness", 0));
    outlet1->addSegment(sysfs("outlet1-blue/brightness", 1));
    outlet1->addSegment(cross);
    auto outlet2 = std::make_shared<LedGroup>();
    outlet2->addSegment(sysfs("outlet2-green/brightness", 0));
    outlet2->addSegment(sysfs("outlet2-blue/brightness", 1));
    outlet2->addSegment(cross);

    // Read once here, so this code does not pass a later change on to the groups.
    const auto brightness = static_cast<quint8>(FlarionSettings::instance().lightIntensity());
    rfid->setMaxBrightness(brightness);
    outlet1->setMaxBrightness(brightness);
    outlet2->setMaxBrightness(brightness);

    addGroup(0, rfid);
    addGroup(1, outlet1);
    addGroup(2, outlet2);
}
