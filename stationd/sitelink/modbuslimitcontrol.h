#pragma once

#include <functional>

class ExternalControlModbusTCPRegister;
class ExternalLimit;
class ModbusTCPRegister;
class QObject;

// Feeds a fuse's external limit from Modbus TCP clients: an external-control block on the
// station's server whose writes become the limit's phase currents and its power limit.
namespace ModbusLimitControl {
// The block belongs to owner; registerBlock hands it to the server.
ExternalControlModbusTCPRegister*
attach(ExternalLimit* limit, QObject* owner,
       const std::function<void(ModbusTCPRegister*)>& registerBlock);
// What the tree's limits call in the daemon: the running station's server, blocks owned by the
// application.
void attachToStation(ExternalLimit* limit);
} // namespace ModbusLimitControl
