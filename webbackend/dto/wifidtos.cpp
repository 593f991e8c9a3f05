/*
 * Copies scan records into the answer's network list, one for one, without sorting or merging
 * repeated names.
 */
#include "wifidtos.h"

#include <limits>

namespace dto {

std::shared_ptr<WifiScanDto> wifiScan(const QList<WifiScanRecord>& records)
{
    auto scan = WifiScanDto::createShared();
    scan->networks.emplace();
    for (const WifiScanRecord& record : records) {
        auto network = WifiNetworkDto::createShared();
        network->ssid = record.ssid;
        // The limit is compared as unsigned, so no value turns negative: 2147483647 is stored,
        // 2147483648 leaves the field unset.
        if (record.signalQuality <= unsigned(std::numeric_limits<std::int32_t>::max()))
            network->signalQuality = static_cast<std::int32_t>(record.signalQuality);
        network->security = record.security;
        network->connectionPossible = record.connectionPossible;
        network->connectionNotPossibleReason = record.connectionNotPossibleReason;
        scan->networks->push_back(network);
    }
    return scan;
}

} // namespace dto
