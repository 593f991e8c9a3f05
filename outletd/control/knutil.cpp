#include "knutil.h"

#include "configurationmanager.h"
#include "outletpaths.h"

#include <QFileInfo>

namespace KnUtil {

bool isKirnetEnabled(const ConfigurationManager& configuration)
{
    return configuration.value(Setting::LocalController).toKirnetType() ==
               KirnetType::FullBalancing &&
           QFileInfo::exists(OutletPaths::kirnetIni());
}

bool homeUsesModbusMeter(const ConfigurationManager& configuration)
{
    return configuration.value(Setting::LocalController).toKirnetType() ==
               KirnetType::HomeBalancing &&
           !configuration.value(Setting::KNHomeMeterType).isKnAirMeter();
}

// kirnet.ini's meter entries are read by the load-balancing file reader of the metering
// library; until it is built the file names no meter to poll.
QList<ModbusPath> requiredFeedbackMeters()
{
    return {};
}

QStringList requiredTCPFeedbackMeters()
{
    return {};
}

} // namespace KnUtil
