#pragma once

// Where a temperature is measured: 0 fuse, 1 energy meter, 2 outlet control unit, 3 a place
// that is not derated. The named values belong to the hardware monitor client.
namespace HwMon {
enum Location : int;
} // namespace HwMon
