/*
 * Works out two load-balancing facts from the configuration store on first use and keeps them in
 * function-local statics, while the central system's reset is forwarded to whatever function was
 * installed.
 */
#include "knutil.h"

#include "configurationmanager.h"
#include "stationpaths.h"
#include "stationports.h"

#include <QFileInfo>

#include <optional>

namespace {
// Empty means not worked out yet, which differs from a kept false.
std::optional<bool>& kirnetEnabled()
{
    static std::optional<bool> enabled;
    return enabled;
}

std::function<int()>& stateThreeReset()
{
    static std::function<int()> reset;
    return reset;
}

std::optional<int>& brokerPortCache()
{
    static std::optional<int> port;
    return port;
}
} // namespace

bool KnUtil::isKirnetEnabled()
{
    std::optional<bool>& enabled = kirnetEnabled();
    if (enabled)
        return *enabled;
    // Without the store there is nothing to keep yet.
    const ConfigurationManager* config = ConfigurationManager::instance();
    // Returns without filling the cache, so a call made before the store is published does not fix
    // the answer at false.
    if (!config)
        return false;
    const QFileInfo tree(StationPaths::configDir() + QStringLiteral("/kirnet.ini"));
    enabled = config->value(Setting::LocalController).toKirnetType() == KirnetType::FullBalancing &&
              tree.exists() && tree.isFile();
    return *enabled;
}

void KnUtil::forgetKirnetEnabled()
{
    kirnetEnabled().reset();
    brokerPortCache().reset();
}

int KnUtil::brokerPortFor(KnSecuritySetting security)
{
    // Every value other than Psk, Invalid included, gets the plain port.
    return security == KnSecuritySetting::Psk ? StationPorts::mqttPsk() : StationPorts::mqttPlain();
}

int KnUtil::brokerPort()
{
    std::optional<int>& port = brokerPortCache();
    if (port)
        return *port;
    const ConfigurationManager* config = ConfigurationManager::instance();
    if (!config)
        return brokerPortFor(KnSecuritySetting::Invalid);
    port = brokerPortFor(config->value(Setting::KirnetControllerSecurity).toKnSecuritySetting());
    return *port;
}

int KnUtil::resetForCentralSystem()
{
    const std::function<int()>& reset = stateThreeReset();
    // 1 is MilResetStatus::NotRunning as a number.
    return reset ? reset() : 1;
}

void KnUtil::setStateThreeReset(std::function<int()> reset)
{
    // Installing an empty function brings back the answer 1.
    stateThreeReset() = std::move(reset);
}
