#pragma once

#include <QtGlobal>

// Random numbers that make the demonstration board's draws come out as wanted: the port, then
// whether its fuse trips, then the new CP state.
namespace DemoDraws {
constexpr quint32 Port1 = 0x00000000;
constexpr quint32 Port2 = 0x80000000;
constexpr quint32 Trip = 0x00000000;
constexpr quint32 NoTrip = 0xffffffff;
constexpr quint32 ToA = 0x00000000;
constexpr quint32 ToB = 0x40000000;
constexpr quint32 ToC = 0x80000000;
constexpr quint32 AlsoC = 0xc0000000;
} // namespace DemoDraws
