#include "stationports.h"

#include <array>
#include <atomic>

namespace {
std::array<std::atomic<int>, 5> g_ports{1883, 8883, 4657, 502, 1883};

std::atomic<int>& slot(StationPorts::Port which)
{
    return g_ports.at(std::size_t(which));
}
} // namespace

int StationPorts::port(Port which)
{
    return slot(which).load();
}

void StationPorts::setPort(Port which, int value)
{
    slot(which).store(value);
}
