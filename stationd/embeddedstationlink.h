/*
 * Declares the adapter through which callers that know only StationLink reach the daemon's
 * EmbeddedStation. It holds nothing but a pointer to the station, so it is cheap to create and
 * must not be used after the station is gone.
 */
#pragma once

#include "stationlink.h"

class EmbeddedStation;

// The daemon's station as the configuration store asks it.
class EmbeddedStationLink : public StationLink {
public:
    // Not owned; the station outlives every caller.
    explicit EmbeddedStationLink(EmbeddedStation* station);

    int heartbeatInterval() const override;
    void setHeartbeatInterval(int seconds) override;
    int outletCount() const override;
    // This and the next two queries give nullopt when the port has no outlet.
    std::optional<EvseManagerTypes::ChargeState> chargeState(int port) const override;
    std::optional<QString> meterPublicKey(int port) const override;
    std::optional<QList<int>> contactorCycleCounts(int port) const override;
    // Gives 0 when the port has no outlet.
    int phaseSequence(int port) override;
    bool hasOperativeOutlet() const override;
    std::optional<QString> connectedControllerIdentity() const override;
    void reboot() override;
    void upgradeFirmware(const QString& url) override;
    void debugAlwaysFail(bool fail) override;
    void forceConnectionLost() override;
    void reloadChargingProfiles() override;
    // Empty when the content can be read as charging profiles; the station's own profiles stay as
    // they are.
    QString chargingProfilesError(const QString& content) const override;

    void setStationIdentity(const QString& identity) override;
    // Port 0 addresses the whole station.
    void indicate(int port, int indication) override;
    void raiseConfigurationAlarm(const QString& info) override;
    void setClockAlignedDataInterval(int seconds) override;
    void setMeterValueSampleInterval(int seconds) override;
    void setConnectionTimeOut(unsigned seconds) override;
    void setLightIntensity(int intensity) override;
    void setUnlockConnectorOnEVSideDisconnect(bool value) override;
    void reloadQrCodeParameters() override;
    Backend* backend() override;
    void setBackend(Backend* backend) override;
    bool isAvailabilityChangePending(int port) const override;

private:
    EmbeddedStation* m_station;
};
