#pragma once

#include "chargecontrol.h"
#include "chargesession.h"
#include "evsemanagertypes.h"
#include "finalcost.h"
#include "mdnsservice.h"
#include "qrhandler.h"
#include "settingvalue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Backend;
class EmbeddedOutlet;
class EmbeddedStation;
class MeterValues;
class ModbusTCPRegister;
class Outlet;
class PowerControl;
struct RunningCostInfo;
class QObject;

// The site's home-automation link over MQTT, as the station feeds it.
class HomeAutomation {
public:
    virtual ~HomeAutomation() = default;
    virtual void addOutlet(EmbeddedOutlet* outlet) = 0;
    virtual void reportEVSEs(int port, EvseManagerTypes::ChargeState state) = 0;
    virtual void setPowerController(PowerControl* controller) = 0;
};

// The services the station and its outlets reach beyond the outlet daemon: platform
// publication, site integrations, power control, charge control, schedules, firmware, the
// indicator daemon and the session manager. This base does what can be done without the areas
// above the station and nothing else; the daemon installs its own (DaemonStationServices) before
// it builds the station, and tests this one or one that records.
class StationServices {
public:
    using MdnsServiceType = ::MdnsServiceType;
    static constexpr MdnsServiceType ModbusTcpService = MdnsServiceType::Modbus;
    static constexpr MdnsServiceType ChargeStationService = MdnsServiceType::Cs;

    StationServices();
    virtual ~StationServices();

    // The installed services; using them before one is installed is a fault of the start-up.
    static StationServices& instance();
    // Not owned.
    static void setInstance(StationServices* services);

    // The one table of service types (mdns::serviceTypeString).
    static QString mdnsTypeName(MdnsServiceType type);

    // Sent to the system manager's mDNS publisher without waiting.
    virtual void publishMdnsService(MdnsServiceType type, const QString& name, int port,
                                    const QStringList& txt);
    virtual bool startMqttBroker(int security);

    // The controller of the load-balancing mode; the home mode's controller owns its main meter
    // and raises its alarms on the station. None by default.
    virtual std::unique_ptr<PowerControl> createPowerController(KirnetType mode, int fuse,
                                                                const QList<Outlet*>& outlets,
                                                                QObject* station);
    // The charge-mode machine of an outlet, which it owns; none by default.
    virtual std::unique_ptr<ChargeControl> createChargeControl(const ChargeControl::Setup& setup);
    // None unless the daemon installed a factory.
    virtual std::unique_ptr<HomeAutomation> createHomeAutomation();
    using HomeAutomationFactory = std::unique_ptr<HomeAutomation> (*)();
    static void setHomeAutomationFactory(HomeAutomationFactory factory);
    // The web-payment QR codes of the outlets.
    virtual std::unique_ptr<QrHandler> createQrHandler(int outlets);

    // The Modbus TCP register block of the station's outlets for home automation, kept by these
    // services; none by default.
    virtual ModbusTCPRegister* createAutomationRegisters(EmbeddedStation& station);
    // Whether the Modbus TCP server took the block; false by default.
    virtual bool addModbusTcpRegisters(ModbusTCPRegister* block);

    virtual void clearSoftwareCache();
    virtual void upgradeFirmware(const QString& url);
    // The firmware upgrade's and the diagnostics upload's states as the central system is told
    // them; 0 (idle) without those services.
    virtual int firmwareState();
    virtual int diagnosticsState();

    virtual void indicateOutlet(int port, int indication);
    virtual void setOutletState(int port, int chargeState);
    virtual void setOutletBrightness(int port, int brightness);

    // The session manager's EvseAuthorized; the session calls below do nothing by default.
    virtual void evseAuthorized(int port);

    // The schedule manager of the station being built: made here, handed to the station and
    // followed by its limits; none by default. The station asks for it where it makes its own
    // managers and for the stored profiles at the end of its construction, so their order stays.
    virtual void attachSchedules(EmbeddedStation& station);
    // The stored TxDefault and ChargePointMax profiles into the attached schedule manager.
    virtual void loadChargingProfiles();
    // The schedule manager drops the transaction profiles of the connector.
    virtual void clearTxProfiles(int port);
    // The schedule manager's current limit (A) of a connector, 0 the station;
    // Constants::NoLimitCurrent when it holds none, as by default.
    virtual int scheduleLimit(int connector);

    // The session manager's running sessions; none without a session manager.
    virtual QList<ChargeSession> activeSessions();
    // The session the session manager kept for a resume of the port; an empty record when none.
    virtual ChargeSession takeRestartSession(int port);
    // Whole seconds since the program started, on a clock that setting the time does not move.
    virtual qint64 programUptimeSeconds();

    // The session manager: a session opened, a session closed, a session's present state to
    // store; whether its table can take no further session (false without a session manager).
    virtual void registerSessionStart(ChargeSession& session);
    virtual void registerSessionStop(ChargeSession& session);
    virtual void updateSession(const ChargeSession& session);
    // Only its latest reading and time, with each meter value it sends.
    virtual void updateSessionProgress(const ChargeSession& session);
    // A meter value of the session's transaction (periodic, Transaction.Begin or .End): sent
    // now, or kept by the session manager until the central system can have it in order. By
    // default sent now, and only while the session has a transaction.
    virtual void sendTransactionMeterValues(Backend& backend, const ChargeSession& session,
                                            const MeterValues& values);
    virtual bool sessionLimitReached();
    // The schedule manager: the start of the connector's transaction, the origin of its
    // relative profiles.
    virtual void setTransactionStart(int port, const QDateTime& start);
    // The session manager publishes a port's running cost, its end, and its final cost.
    virtual void reportRunningCost(int port, double cost, const RunningCostInfo& info);
    virtual void clearRunningCost(int port);
    virtual void reportFinalCost(int port, const CostInformationTypes::FinalCost& cost);
    // The session energy limit of the connector (Wh): without a schedule manager the outlet's
    // "session_energy_limit" setting (kWh); none when it is not set.
    virtual std::optional<int> sessionEnergyLimitWh(int port);

protected:
    // The values under the transaction id; nothing without one.
    static void sendWithTransaction(Backend& backend, const MeterValues& values, int transaction);
};
