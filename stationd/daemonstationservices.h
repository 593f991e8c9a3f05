#pragma once

#include "stationservices.h"

#include <QMetaObject>

#include <memory>

class ModbusTCPRegister;
class ModbusTCPServer;
class ScheduleManager;

// The station's services in the running daemon: the power controllers of the load-balancing
// modes, the Modbus TCP server with its automation block and the schedule manager, all of them
// areas above the station.
class DaemonStationServices : public StationServices {
public:
    DaemonStationServices();
    ~DaemonStationServices() override;

    std::unique_ptr<PowerControl> createPowerController(KirnetType mode, int fuse,
                                                        const QList<Outlet*>& outlets,
                                                        QObject* station) override;
    // The outlet's state machine, which hears the session manager of the daemon.
    std::unique_ptr<ChargeControl> createChargeControl(const ChargeControl::Setup& setup) override;
    // One block per services object, kept by them.
    ModbusTCPRegister* createAutomationRegisters(EmbeddedStation& station) override;
    // The first block starts the Modbus TCP server, which these services keep; a later one is
    // refused (false) when it overlaps.
    bool addModbusTcpRegisters(ModbusTCPRegister* block) override;

    // A new manager for each station, kept until that station goes; the station it replaces
    // loses its own.
    void attachSchedules(EmbeddedStation& station) override;
    void loadChargingProfiles() override;
    void clearTxProfiles(int port) override;
    int scheduleLimit(int connector) override;
    void setTransactionStart(int port, const QDateTime& start) override;
    std::optional<int> sessionEnergyLimitWh(int port) override;

private:
    void _detachSchedules();

    std::unique_ptr<ScheduleManager> m_schedules;
    EmbeddedStation* m_scheduledStation = nullptr;
    QMetaObject::Connection m_scheduledStationGone;
    std::unique_ptr<ModbusTCPRegister> m_automationRegisters;
    std::unique_ptr<ModbusTCPServer> m_modbusTcpServer;
};
