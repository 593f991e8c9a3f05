#pragma once

#include "stationservices.h"

#include <memory>

class ModbusTCPRegister;
class ModbusTCPServer;

// The station's services in the running daemon: the power controllers of the load-balancing
// modes, the Modbus TCP server with its automation block and the schedule manager's limits,
// all of them areas above the station.
class DaemonStationServices : public StationServices {
public:
    DaemonStationServices();
    ~DaemonStationServices() override;

    std::unique_ptr<PowerControl> createPowerController(KirnetType mode, int fuse,
                                                        const QList<Outlet*>& outlets,
                                                        QObject* station) override;
    // One block per services object, kept by them.
    ModbusTCPRegister* createAutomationRegisters(EmbeddedStation& station) override;
    // The first block starts the Modbus TCP server, which these services keep; a later one is
    // refused (false) when it overlaps.
    bool addModbusTcpRegisters(ModbusTCPRegister* block) override;

    void clearTxProfiles(int port) override;
    int scheduleLimit(int connector) override;
    void setTransactionStart(int port, const QDateTime& start) override;
    std::optional<int> sessionEnergyLimitWh(int port) override;

private:
    std::unique_ptr<ModbusTCPRegister> m_automationRegisters;
    std::unique_ptr<ModbusTCPServer> m_modbusTcpServer;
};
