#pragma once

#include "stationservices.h"

#include <QMetaObject>
#include <QPointer>

#include <memory>

class ModbusTCPRegister;
class ModbusTCPServer;
class ScheduleManager;
class SessionManager;

// The station's services in the running daemon: the power controllers of the load-balancing
// modes, the Modbus TCP server with its automation block, the schedule manager and the session
// manager, all of them areas above the station.
class DaemonStationServices : public StationServices {
public:
    // Without a session manager the session calls do what the plain services do.
    DaemonStationServices();
    // The session manager is not owned; once it is gone the session calls find none.
    explicit DaemonStationServices(SessionManager& sessions);
    ~DaemonStationServices() override;

    // For a session manager started after the station was built; none detaches it.
    void setSessionManager(SessionManager* sessions);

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

    // The session manager's side of the outlets' sessions.
    void evseAuthorized(int port) override;
    QList<ChargeSession> activeSessions() override;
    ChargeSession takeRestartSession(int port) override;
    void registerSessionStart(ChargeSession& session) override;
    void registerSessionStop(ChargeSession& session) override;
    void updateSession(const ChargeSession& session) override;
    void updateSessionProgress(const ChargeSession& session) override;
    void sendTransactionMeterValues(Backend& backend, const ChargeSession& session,
                                    const MeterValues& values) override;
    bool sessionLimitReached() override;
    void reportRunningCost(int port, double cost, const RunningCostInfo& info) override;
    void clearRunningCost(int port) override;
    void reportFinalCost(int port, const CostInformationTypes::FinalCost& cost) override;

private:
    void _detachSchedules();

    QPointer<SessionManager> m_sessions;
    std::unique_ptr<ScheduleManager> m_schedules;
    EmbeddedStation* m_scheduledStation = nullptr;
    QMetaObject::Connection m_scheduledStationGone;
    std::unique_ptr<ModbusTCPRegister> m_automationRegisters;
    std::unique_ptr<ModbusTCPServer> m_modbusTcpServer;
};
