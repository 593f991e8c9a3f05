#include "settingtable.h"

#include <array>

namespace SettingTable {
namespace {

using namespace SettingDefaults;

constexpr ValueType Str = ValueType::String;
constexpr ValueType Bool = ValueType::Boolean;
constexpr ValueType Int = ValueType::Integer;
constexpr ValueType Csl = ValueType::Csl;
constexpr ValueType Enum = ValueType::Enumeration;
constexpr ValueType Num = ValueType::Number;

constexpr quint8 W = Writable;
constexpr quint8 RO = ReadOnly;
constexpr quint8 Dep = Deprecated;
constexpr quint8 Secret = Sensitive;

using enum Setting::Type;
using enum Setting::Storage;

// Columns: identifier, key text, value type, storage, flags, default, validation rule.
// clang-format off
constexpr std::array<Row, KeyCount> Rows{{
    {AllowOfflineTxForUnknownId, "ocpp/AllowOfflineTxForUnknownId", Bool, Main, W, I(1), Rule::Boolean},
    {AuthorizationCacheEnabled, "ocpp/AuthorizationCacheEnabled", Bool, Main, W, I(1), Rule::Boolean},
    {AuthorizationKey, "ocpp/AuthorizationKey", Str, WriteOnly, Secret, T(""), Rule::AuthorizationKey},
    {AuthorizeRemoteTxRequests, "ocpp/AuthorizeRemoteTxRequests", Bool, Main, W, I(0), Rule::Boolean},
    {AuthCacheLifeTime, "ocpp/AuthCacheLifeTime", Int, Main, W, I(2592000), Rule::Digits},
    {LocalAuthListEnabled, "ocpp/LocalAuthListEnabled", Bool, Main, W, I(1), Rule::Boolean},
    {ChargeProfileMaxStackLevel, "ocpp/ChargeProfileMaxStackLevel", Int, Virtual, RO, I(20), Rule::None},
    {ChargingScheduleAllowedChargingRateUnit, "ChargingScheduleAllowedChargingRateUnit", Csl, Virtual, RO, T("Current"), Rule::None},
    {ChargingScheduleMaxPeriods, "ocpp/ChargingScheduleMaxPeriods", Int, Virtual, RO, I(100), Rule::None},
    {ClockAlignedDataInterval, "ocpp/ClockAlignedDataInterval", Int, Main, W, I(0), Rule::Digits},
    {ConnectionTimeOut, "ConnectionTimeOut", Int, Main, W, I(180), Rule::Digits},
    {ConnectorPhaseRotation, "ocpp/ConnectorPhaseRotation", Csl, Virtual, W, T(""), Rule::None},
    {HeartbeatInterval, "HeartbeatInterval", Int, Virtual, W, I(240), Rule::Digits},
    {GetConfigurationMaxKeys, "GetConfigurationMaxKeys", Int, Virtual, RO, T("number of parameters"), Rule::None},
    {LightIntensity, "ocpp/LightIntensity", Int, Main, W, I(100), Rule::Percent},
    {LocalAuthListMaxLength, "ocpp/LocalAuthListMaxLength", Int, Virtual, RO, I(10000), Rule::None},
    {LocalAuthorizeOffline, "ocpp/LocalAuthorizeOffline", Bool, Main, W, I(1), Rule::Boolean},
    {LocalPreAuthorize, "ocpp/LocalPreAuthorize", Bool, Main, W, I(1), Rule::Boolean},
    {MaxChargingProfilesInstalled, "ocpp/MaxChargingProfilesInstalled", Int, Virtual, RO, I(80), Rule::None},
    {MaxEnergyOnInvalidId, "ocpp/MaxEnergyOnInvalidId", Int, Main, W, I(100000), Rule::None},
    {MeterValuesAlignedData, "ocpp/MeterValuesAlignedData", Csl, Main, W, T("Energy.Active.Import.Register"), Rule::Measurands},
    {MeterValuesSampledData, "ocpp/MeterValuesSampledData", Csl, Main, W, T("Energy.Active.Import.Register"), Rule::Measurands},
    {MeterValueSampleInterval, "ocpp/MeterValueSampleInterval", Int, Main, W, I(240), Rule::Digits},
    {MinimumStatusDuration, "ocpp/MinimumStatusDuration", Int, Main, W, I(2), Rule::Digits},
    {OutletSize, "outlet/size", Int, Platform, RO, I(2), Rule::OutletCount},
    {ReserveConnectorZeroSupported, "ocpp/ReserveConnectorZeroSupported", Bool, Virtual, RO, I(0), Rule::None},
    {ResetRetries, "ocpp/ResetRetries", Int, Virtual, W, I(0), Rule::Zero},
    {SendLocalListMaxLength, "ocpp/SendLocalListMaxLength", Int, Virtual, RO, I(500), Rule::None},
    {StopTransactionOnEVSideDisconnect, "ocpp/StopTransactionOnEVSideDisconnect", Bool, Main, W, I(1), Rule::Boolean},
    {StopTransactionOnInvalidId, "StopTransactionOnInvalidId", Bool, Main, W, I(0), Rule::Boolean},
    {StopTxnAlignedData, "ocpp/StopTxnAlignedData", Csl, Virtual, W, T(""), Rule::None},
    {StopTxnAlignedDataMaxLength, "ocpp/StopTxnAlignedDataMaxLength", Int, Virtual, RO, I(0), Rule::None},
    {StopTxnSampledData, "ocpp/StopTxnSampledData", Csl, Virtual, W, T(""), Rule::None},
    {StopTxnSampledDataMaxLength, "ocpp/StopTxnSampledDataMaxLength", Int, Virtual, RO, I(0), Rule::None},
    {SupportedFeatureProfiles, "SupportedFeatureProfiles", Csl, Virtual, RO, T(DefaultFeatureProfiles), Rule::None},
    {SupportedFileTransferProtocols, "SupportedFileTransferProtocols", Csl, Virtual, RO, T("FTP, FTPS, SFTP"), Rule::None},
    {TransactionMessageAttempts, "ocpp/TransactionMessageAttempts", Int, Main, W, I(9999), Rule::Digits},
    {TransactionMessageRetryInterval, "ocpp/TransactionMessageRetryInterval", Int, Main, W, I(300), Rule::Digits},
    {UnlockConnectorOnEVSideDisconnect, "ocpp/UnlockConnectorOnEVSideDisconnect", Bool, Main, W, I(1), Rule::Boolean},
    {WebSocketPingInterval, "ocpp/WebSocketPingInterval", Int, Main, W, I(30), Rule::Digits},
    {UtcOffset, "UtcOffset", Int, Main, W, I(0), Rule::Digits},
    {AllowOfflineTxWithoutId, "AllowOfflineTxWithoutId", Bool, Main, W, I(0), Rule::Boolean},
    {ChargeBoxIdentity, "chargeboxidentity", Str, Main, W, ComputedIdentity, Rule::None},
    {Endpoint, "endpoint", Str, Main, W, T(DefaultEndpoint), Rule::WebSocketUrl},
    {CustomizationCtrlEnabled, "CustomizationCtrlEnabled", Csl, Main, W, T(""), Rule::Customizations},
    {CustomizationCtrlSupported, "CustomizationCtrlSupported", Csl, Virtual, RO, T(DefaultCustomizations), Rule::None},
    {DelayedChargingRandomRange, "DelayedChargingRandomRange", Int, Main, W, I(30), Rule::Digits},
    {UnavailableOnInvalidTime, "UnavailableOnInvalidTime", Bool, Main, W, I(0), Rule::Boolean},
    {UnavailableWhenTxnStartNotPossible, "UnavailableWhenTxnStartNotPossible", Bool, Main, W, I(0), Rule::Boolean},
    {FaultedWhenTxnStartNotPossible, "FaultedWhenTxnStartNotPossible", Bool, Main, W, I(0), Rule::Boolean},
    {KeepGreenPlugLitWhenUnavailable, "KeepGreenPlugLitWhenUnavailable", Bool, Main, W, I(0), Rule::Boolean},
    {Fuse, "fuse", Int, Main, W, I(16), Rule::StationFuse},
    {PhaseRotation, "PhaseRotation", Enum, Main, W, T("RST"), Rule::PhaseRotation},
    {LocalController, "localcontroller", Int, Main, W, I(0), Rule::LocalController},
    {IsLocalController, "IsLocalController", Bool, Virtual, RO, I(0), Rule::Boolean},
    {LocalProxy, "localproxy", Bool, Main, W, I(0), Rule::Boolean},
    {ModemTemperature, "modemtemperature", Bool, Main, W, I(0), Rule::Boolean},
    {AdhocWebPaymentsEnabled, "adhoc/WebPaymentsEnabled", Bool, Main, W, I(0), Rule::Boolean},
    {AdhocWebPaymentsURLTemplate, "adhoc/WebPaymentsURLTemplate", Str, Main, W, T(""), Rule::None},
    {AdhocWebPaymentsRoamingEvseId1, "adhoc/WebPaymentsRoamingEvseId1", Str, Main, W, T(""), Rule::None},
    {AdhocWebPaymentsRoamingEvseId2, "adhoc/WebPaymentsRoamingEvseId2", Str, Main, W, T(""), Rule::None},
    {AdhocWebPaymentsChargingStationId, "adhoc/WebPaymentsChargingStationId", Str, Main, W, T(""), Rule::None},
    {AdhocWebPaymentsValidityTime, "adhoc/WebPaymentsValidityTime", Int, Main, W, I(30), Rule::None},
    {AdhocWebPaymentsSharedSecret, "adhoc/WebPaymentsSharedSecret", Str, Main, Secret, T(""), Rule::SharedSecret},
    {AdhocWebPaymentsLength, "adhoc/WebPaymentsLength", Int, Main, W, I(8), Rule::None},
    {AdhocWebPaymentsQRCodeQuality, "adhoc/WebPaymentsQRCodeQuality", Enum, Main, RO, T("High"), Rule::QrCodeQuality},
    {AdhocCustomDisplayCostAndPrice, "adhoc/CustomDisplayCostAndPrice", Bool, Main, W, I(1), Rule::Boolean},
    {AdhocDefaultPrice, "adhoc/DefaultPrice", Str, Main, W, T(""), Rule::None},
    {AdhocCurrency, "adhoc/Currency", Str, Main, W, T(""), Rule::None},
    {AdhocCustomMultiLanguageMessages, "adhoc/CustomMultiLanguageMessages", Int, Main, RO, I(1), Rule::Digits},
    {AdhocSupportedLanguages, "adhoc/SupportedLanguages", Csl, Main, RO, T("sv, en, de, fr"), Rule::Languages},
    {SignedMeterDataMeterPublicKey1, "signedMeterData/MeterPublicKey1", Str, Virtual, RO, T(""), Rule::None},
    {SignedMeterDataMeterPublicKey2, "signedMeterData/MeterPublicKey2", Str, Virtual, RO, T(""), Rule::None},
    {SignedMeterDataPublicKeyWithSignedMeterValue, "signedMeterData/PublicKeyWithSignedMeterValue", Enum, Main, W, T("Never"), Rule::PublicKeyPolicy},
    {SignedMeterDataSampledDataSignReadings, "signedMeterData/SampledDataSignReadings", Bool, Main, W, I(0), Rule::Boolean},
    {SignedMeterDataSignedMeterCapable, "signedMeterData/SignedMeterCapable", Bool, Platform, W, I(0), Rule::Boolean},
    {ConnectedKNCIdentity, "ConnectedKNCIdentity", Str, Virtual, RO, T("N/A"), Rule::None},
    {KncIdentity, "kncidentity", Str, Main, W, T(""), Rule::None},
    {KirnetControllerSecurity, "KirnetControllerSecurity", Csl, Main, W, T("none"), Rule::KnSecurity},
    {KirnetClientPresharedKey, "KirnetClientPresharedKey", Str, Main, Secret, T(""), Rule::SharedSecret},
    {KnHomeMeterCurrent, "knhome/meter_current", Str, Virtual, RO, T("N/A"), Rule::None},
    {KnHomeMeterSerialNo, "knhome/meter_serialno", Str, Virtual, RO, T("N/A"), Rule::None},
    {KnHomeMeterTotalEnergy, "knhome/meter_totalenergy", Str, Virtual, RO, T("N/A"), Rule::None},
    {KNHomeMeterType, "KNHomeMeterType", Str, Main, W, T("modbus"), Rule::KnHomeMeter},
    {NtpServerUri, "ocpp/NtpServerUri", Str, Main, W, T(DefaultNtpServer), Rule::Host},
    {OnlineTimeout, "onlinetimeout", Int, Main, W, I(1440), Rule::Digits},
    {Availability, "availability", Csl, Main, RO, T("0.Operative, 1.Operative, 2.Operative"), Rule::None},
    {Outlet1AuthMode, "outlet/1/authmode", Int, Main, W, I(0), Rule::AuthMode},
    {Outlet1ContactorCycleCount, "outlet/1/contactor_cycle_count", Csl, Virtual, RO, T(""), Rule::None},
    {Outlet1Connections, "outlet/1/connections", Csl, Main, RO | Dep, T(""), Rule::None},
    {Outlet1OpenTag, "outlet/1/opentag", Str, Main, W, I(0), Rule::None},
    {Outlet1FallbackCurrent, "outlet/1/fallback_current", Int, Main, W, I(0), Rule::FallbackCurrent},
    {Outlet1FallbackOutput, "outlet/1/fallback_output", Int, Main, W, I(1), Rule::FallbackOutput},
    {Outlet1SessionEnergyLimit, "outlet/1/session_energy_limit", Int, Main, W, I(0), Rule::Digits},
    {Outlet1MeterSerialNo, "outlet/1/meter_serialno", Str, Virtual, RO, T("N/A"), Rule::None},
    {Outlet1MeterTotalEnergy, "outlet/1/meter_totalenergy", Num, Virtual, RO, T("N/A"), Rule::None},
    {Outlet1AllowChargingOnLockError, "outlet/1/allow_charging_on_lock_error", Bool, Main, W, I(0), Rule::Boolean},
    {Outlet1KeepCableLocked, "outlet/1/keep_cable_locked", Bool, Main, W, I(0), Rule::Boolean},
    {Outlet1UserMinAssignment, "outlet/1/UserMinAssignment", Str, Main, W, T(""), Rule::UserLimit},
    {Outlet1UserMaxAssignment, "outlet/1/UserMaxAssignment", Str, Main, W, T(""), Rule::UserLimit},
    {Outlet2AuthMode, "outlet/2/authmode", Int, Main, W, I(0), Rule::AuthMode},
    {Outlet2ContactorCycleCount, "outlet/2/contactor_cycle_count", Csl, Virtual, RO, T(""), Rule::None},
    {Outlet2Connections, "outlet/2/connections", Csl, Main, RO | Dep, T(""), Rule::None},
    {Outlet2OpenTag, "outlet/2/opentag", Str, Main, W, I(0), Rule::None},
    {Outlet2FallbackCurrent, "outlet/2/fallback_current", Int, Main, W, I(0), Rule::FallbackCurrent},
    {Outlet2FallbackOutput, "outlet/2/fallback_output", Int, Main, W, I(1), Rule::FallbackOutput},
    {Outlet2SessionEnergyLimit, "outlet/2/session_energy_limit", Int, Main, W, I(0), Rule::Digits},
    {Outlet2MeterSerialNo, "outlet/2/meter_serialno", Str, Virtual, RO, T("N/A"), Rule::None},
    {Outlet2MeterTotalEnergy, "outlet/2/meter_totalenergy", Num, Virtual, RO, T("N/A"), Rule::None},
    {Outlet2AllowChargingOnLockError, "outlet/2/allow_charging_on_lock_error", Bool, Main, W, I(0), Rule::Boolean},
    {Outlet2KeepCableLocked, "outlet/2/keep_cable_locked", Bool, Main, W, I(0), Rule::Boolean},
    {Outlet2UserMinAssignment, "outlet/2/UserMinAssignment", Str, Main, W, T(""), Rule::UserLimit},
    {Outlet2UserMaxAssignment, "outlet/2/UserMaxAssignment", Str, Main, W, T(""), Rule::UserLimit},
    {PhaseSequence, "phasesequence", Csl, Virtual, RO, T("N/A"), Rule::None},
    {PingRebootRetries, "pingreboot/retries", Int, Main, W, I(3), Rule::Digits},
    {PingRebootServer, "pingreboot/server", Str, Main, W, T(DefaultDnsServer1), Rule::Host},
    {PingRebootTimeout, "pingreboot/timeout", Int, Main, W, I(15), Rule::Digits},
    {ProgTags, "progtags", Csl, Main, W, T(""), Rule::None},
    {Protocol, "protocol", Csl, Main, W, T("NONE"), Rule::Protocols},
    {RelayScheduler, "relayscheduler", Bool, Main, W, I(0), Rule::Boolean},
    {Relay1StartTime, "relay/1/starttime", Str, Main, W, I(0), Rule::None},
    {Relay1StopTime, "relay/1/stoptime", Str, Main, W, I(0), Rule::None},
    {Relay2StartTime, "relay/2/starttime", Str, Main, W, I(0), Rule::None},
    {Relay2StopTime, "relay/2/stoptime", Str, Main, W, I(0), Rule::None},
    {ResetResume, "resetresume", Bool, Main, W, I(1), Rule::Boolean},
    {ResetResumeTransactionTimeout, "resetresumetransactiontimeout", Int, Main, W, I(360), Rule::Digits},
    {RfidEnabled, "RfidEnabled", Bool, Main, W, I(1), Rule::Boolean},
    {Iso15118AutoChargeEnabled, "Iso15118AutoChargeEnabled", Bool, Main, W, I(0), Rule::Boolean},
    {SshPort, "sshPort", Int, Main, W, I(22), Rule::PortOrOff},
    {SystemNotifierTimeout, "systemnotifiertimeout", Int, Main, W, I(0), Rule::Digits},
    {TimeSource, "ocpp/TimeSource", Csl, Main, W, T("heartbeat, ntp"), Rule::None},
    {TransmitSecurityEvents, "TransmitSecurityEvents", Enum, Main, W, T("none"), Rule::SecurityEvents},
    {Ups, "ups", Bool, Main, W, I(0), Rule::Boolean},
    {MeterConnectionTimeout, "meter_connection_timeout", Int, Main, W, I(0), Rule::Digits},
    {PauseOnFaultyEnergyMeter, "pause_on_faulty_energy_meter", Bool, Main, RO, I(0), Rule::Boolean},
    {ZeReady, "zeready", Bool, Main, W, I(0), Rule::Boolean},
    {TamperingEnabled, "tampering_enabled", Bool, Main, W, I(0), Rule::Boolean},
    {MaxDisplayBrightness, "max_display_brightness", Int, Main, W, I(4), Rule::Digits},
    {AutomationMqttEnabled, "Automation/MqttEnabled", Bool, Main, W, I(0), Rule::Boolean},
    {AutomationMqttServer, "Automation/MqttServer", Str, Main, W, T(""), Rule::MqttServer},
    {AutomationMqttPort, "Automation/MqttPort", Int, Main, W, I(1883), Rule::Port},
    {AutomationMqttLogin, "Automation/MqttLogin", Str, Main, W, T(""), Rule::None},
    {AutomationMqttPassword, "Automation/MqttPassword", Str, WriteOnly, Secret, T(""), Rule::None},
    {AutomationMqttBaseTopic, "Automation/MqttBaseTopic", Str, Main, W, T(""), Rule::None},
    {AutomationModbusTCPEnable, "Automation/ModbusTCPEnable", Bool, Main, W, I(0), Rule::None},
    {AutomationModbusTcpAutomationApiVersion, "Automation/modbus_tcp_automation_api_version", Int, Main, W, I(1), Rule::None},
    {AutomationModbusTcpKirnetControlApiVersion, "Automation/modbus_tcp_kirnet_control_api_version", Int, Main, W, I(1), Rule::None},
    {AutomationUpdateInterval, "Automation/UpdateInterval", Int, Main, W, I(10), Rule::Digits},
    {Gateway, "gateway", Str, Main, W, T(""), Rule::IpAddress},
    {Nameserver, "nameserver", Str, Main, W, T(DefaultDnsServer1), Rule::IpAddress},
    {Nameserver2, "nameserver2", Str, Main, W, T(DefaultDnsServer2), Rule::IpAddress},
    {Wan, "wan", Enum, Main, W, T("eth0"), Rule::Wan},
    {InterfaceConfigFirewallSsh, "interface/config/firewall/ssh", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceEthFirewallSsh, "interface/eth/firewall/ssh", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceEthFirewallWebUi, "interface/eth/firewall/webui", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceEth0AutoNeg, "interface/eth0/autoneg", Bool, Main, W, I(1), Rule::Boolean},
    {InterfaceEth0Duplex, "interface/eth0/duplex", Enum, Main, W, T("full"), Rule::Duplex},
    {InterfaceEth0Ip, "interface/eth0/ip", Str, Main, W, T(""), Rule::Ipv4Address},
    {InterfaceEth0Method, "interface/eth0/method", Enum, Main, W, T("dhcp"), Rule::IpMethod},
    {InterfaceEth0Netmask, "interface/eth0/netmask", Str, Main, W, T(""), Rule::Ipv4Netmask},
    {InterfaceEth0Speed, "interface/eth0/speed", Int, Main, W, I(100), Rule::EthernetSpeed},
    {InterfaceEth0DhcpServer, "interface/eth0/dhcpServer", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceEth0DhcpServerRangeBegin, "interface/eth0/dhcpServerRangeBegin", Str, Main, W, T(""), Rule::Ipv4Address},
    {InterfaceEth0DhcpServerRangeEnd, "interface/eth0/dhcpServerRangeEnd", Str, Main, W, T(""), Rule::Ipv4Address},
    {HostName, "HostName", Str, Main, W, T(""), Rule::HostName},
    {InterfaceEth1AutoNeg, "interface/eth1/autoneg", Bool, Main, W, I(1), Rule::Boolean},
    {InterfaceEth1Duplex, "interface/eth1/duplex", Enum, Main, W, T("full"), Rule::Duplex},
    {InterfaceEth1Ip, "interface/eth1/ip", Str, Main, W, T(""), Rule::Ipv4Address},
    {InterfaceEth1Method, "interface/eth1/method", Enum, Main, W, T("dhcp"), Rule::IpMethod},
    {InterfaceEth1Netmask, "interface/eth1/netmask", Str, Main, W, T(""), Rule::Ipv4Netmask},
    {InterfaceEth1Speed, "interface/eth1/speed", Int, Main, W, I(100), Rule::EthernetSpeed},
    {InterfacePpp0FirewallSsh, "interface/ppp0/firewall/ssh", Bool, Main, Dep, I(0), Rule::Boolean},
    {InterfacePpp0Pin, "interface/ppp0/pin", Str, Main, Dep | Secret, T(""), Rule::None},
    {InterfacePpp0Apn, "interface/ppp0/apn", Str, Main, Dep, T(""), Rule::None},
    {InterfacePpp0Ip, "interface/ppp0/ip", Str, Main, Dep, T(""), Rule::None},
    {InterfacePpp0Method, "interface/ppp0/method", Enum, Main, Dep, T("dhcp"), Rule::PppMethod},
    {InterfacePpp0Netmask, "interface/ppp0/netmask", Str, Main, Dep, T(""), Rule::None},
    {InterfacePpp0Password, "interface/ppp0/password", Str, Main, Dep | Secret, T(""), Rule::None},
    {InterfacePpp0Rat, "interface/ppp0/rat", Enum, Main, Dep, T("3G"), Rule::RadioAccess},
    {InterfacePpp0Username, "interface/ppp0/username", Str, Main, Dep, T(""), Rule::None},
    {InterfaceModemFirewallSsh, "interface/modem/firewall/ssh", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceModemFirewallWebUi, "interface/modem/firewall/webui", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceModemPin, "interface/modem/pin", Str, Main, Secret, T(""), Rule::None},
    {InterfaceModemApn, "interface/modem/apn", Str, Main, W, T(""), Rule::None},
    {InterfaceModemApnUsername, "interface/modem/apn/username", Str, Main, W, T(""), Rule::None},
    {InterfaceModemApnPassword, "interface/modem/apn/password", Str, Main, Secret, T(""), Rule::None},
    {InterfaceModemApnRat, "interface/modem/apn/rat", Enum, Main, W, T("auto"), Rule::RadioAccess},
    {InterfaceWlan0FirewallSsh, "interface/wlan0/firewall/ssh", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceWlan0FirewallWebUi, "interface/wlan0/firewall/webui", Bool, Main, W, I(0), Rule::Boolean},
    {InterfaceWlan0Enable, "interface/wlan0/enable", Bool, Main, W, T("false"), Rule::Boolean},
    {InterfaceWlan0Channel, "interface/wlan0/channel", Int, Main, W, T(""), Rule::WifiChannel},
    {InterfaceWlan0Ip, "interface/wlan0/ip", Str, Main, W, T(""), Rule::Ipv4Address},
    {InterfaceWlan0Method, "interface/wlan0/method", Enum, Main, W, T("dhcp"), Rule::IpMethod},
    {InterfaceWlan0Mode, "interface/wlan0/mode", Enum, Main, W, T("client"), Rule::WlanMode},
    {InterfaceWlan0Netmask, "interface/wlan0/netmask", Str, Main, W, T(""), Rule::Ipv4Netmask},
    {InterfaceWlan0Passphrase, "interface/wlan0/passphrase", Str, WriteOnly, Secret, T(""), Rule::WifiPassphrase},
    {InterfaceWlan0Ssid, "interface/wlan0/ssid", Str, Main, W, T(""), Rule::None},
    {InterfaceWlan0Security, "interface/wlan0/security", Str, Main, W, T(""), Rule::None},
    {InterfaceWwan0FirewallSsh, "interface/wwan0/firewall/ssh", Bool, Main, Dep, I(0), Rule::Boolean},
    {InterfaceWwan0Apn, "interface/wwan0/apn", Str, Main, Dep, T(""), Rule::None},
    {ModemFirmware, "ModemFirmware", Str, Virtual, RO, T("N/A"), Rule::None},
    {PersistentLogging, "persistentlogging", Bool, Main, W, I(0), Rule::Boolean},
    {LogLevel, "LogLevel", Enum, Main, W, T("info"), Rule::LogLevel},
    {Demo, "demo", Bool, Main, W, I(0), Rule::Boolean},
    {DevelopmentMobileNetworkInfo, "development/mobilenetworkinfo", Bool, Main, W, I(0), Rule::Boolean},
    {DevelopmentCoreDump, "development/coredump", Bool, Main, W, I(0), Rule::Boolean},
    {DevelopmentDebugEMS, "development/DebugEMS", Bool, Main, W, I(0), Rule::Boolean},
    {DevelopmentHilMode, "development/HilMode", Bool, Platform, W, I(0), Rule::Boolean},
    {DevelopmentDelayedModbus, "development/delayed_modbus", Bool, Main, W, I(0), Rule::Boolean},
    {DevelopmentHaEnabled, "development/haenabled", Bool, Main, Dep, I(0), Rule::Boolean},
    {DevelopmentHaMqttServer, "development/hamqttserver", Str, Main, Dep, T(""), Rule::None},
    {DevelopmentHaMqttBaseTopic, "development/hamqttbasetopic", Str, Main, Dep, T(""), Rule::None},
    {DevelopmentDisablePenaltyMode, "development/disable_penalty_mode", Bool, Main, W, I(0), Rule::None},
    {DevelopmentDeratingMinimum, "development/derating_minimum", Int, Platform, W, I(0), Rule::Digits},
    {FeaturesCbcLoopCheck, "features/CbcLoopCheck", Bool, Platform, W, I(1), Rule::None},
    {FeaturesExcessiveContactorToggleCheck, "features/ExcessiveContactorToggleCheck", Bool, Platform, W, I(1), Rule::None},
    {HwFeaturesEichrechtCertified, "hwfeatures/EichrechtCertified", Bool, Platform, W, I(0), Rule::Boolean},
    {HwFeaturesHasDisplay, "hwfeatures/HasDisplay", Bool, Platform, W, I(0), Rule::Boolean},
    {ChargingStationModel, "ChargingStationModel", Str, Virtual, RO, T("N/A"), Rule::None},
    {ChargingStationModelVersion, "ChargingStationModelVersion", Str, Virtual, RO, T("N/A"), Rule::None},
    {ChargingStationVendor, "ChargingStationVendor", Str, Virtual, RO, T("N/A"), Rule::None},
    {FirmwareVersion, "FirmwareVersion", Str, Virtual, RO, T("N/A"), Rule::None},
    {HwRev, "hw_rev", Str, EnvironmentMap, RO, T("N/A"), Rule::None},
    {HwFeaturesLcd, "hwfeatures/lcd", Bool, Platform, RO, I(0), Rule::Boolean},
    {HwFeaturesTampering, "hwfeatures/tampering", Bool, Platform, RO, I(0), Rule::Boolean},
    {HwFeaturesWifi, "hwfeatures/wifi", Bool, Platform, RO, I(0), Rule::Boolean},
    {HwFeaturesNetworkBridge, "hwfeatures/NetworkBridge", Bool, Platform, RO, I(0), Rule::Boolean},
    {HwFeaturesMcuVersion, "hwfeatures/mcu_version", Int, Platform, RO, I(2), Rule::None},
    {HwFeaturesRfidDevices, "hwfeatures/rfid_devices", Int, Platform, RO, I(0), Rule::RfidDevices},
    {HwFeaturesRfidType, "hwfeatures/rfid_type", Int, Platform, RO, I(0), Rule::None},
    {MfgDate, "mfgdate", Str, EnvironmentMap, RO, T("N/A"), Rule::None},
    {Outlet1Connector, "outlet/1/connector", Int, Platform, RO, I(2), Rule::None},
    {Outlet1ContactorCheck, "outlet/1/contactor_check", Bool, Platform, RO, I(0), Rule::Boolean},
    {Outlet1ConnectorPhaseRotation, "outlet/1/ConnectorPhaseRotation", Enum, Platform, RO, T("RST"), Rule::PhaseRotation},
    {Outlet1EvsePhaseRotation, "outlet/1/EvsePhaseRotation", Enum, Platform, RO, T("RST"), Rule::PhaseRotation},
    {Outlet1ACPhaseSwitchingSupported, "outlet/1/ACPhaseSwitchingSupported", Bool, Platform, RO, I(0), Rule::Boolean},
    {Outlet1EnergyMeter, "outlet/1/energymeter", Int, Platform, RO, I(-1), Rule::EnergyMeter},
    {Outlet1Fuse, "outlet/1/fuse", Int, Platform, RO, I(16), Rule::OutletFuse},
    {Outlet1FuseCheck, "outlet/1/fuse_check", Bool, Platform, RO, I(1), Rule::Boolean},
    {Outlet1Phases, "outlet/1/phases", Int, Platform, RO, I(1), Rule::Phases},
    {Outlet1PlugLockEngine, "outlet/1/plug_lock_engine", Int, Platform, RO, I(1), Rule::None},
    {Outlet1EnergyDiv, "outlet/1/energy_div", Int, Platform, RO, I(1000), Rule::None},
    {Outlet1PlcCapable, "outlet/1/plc_capable", Bool, Platform, RO, I(0), Rule::Boolean},
    {Outlet2PlcCapable, "outlet/2/plc_capable", Bool, Platform, RO, I(0), Rule::Boolean},
    {Outlet1PlcModem, "outlet/1/plc_modem", Enum, Main, W, T("none"), Rule::PlcModem},
    {Outlet2PlcModem, "outlet/2/plc_modem", Enum, Main, W, T("none"), Rule::PlcModem},
    {Outlet1EvseId, "outlet/1/evse_id", Str, Main, W, T("ZZ000E1"), Rule::None},
    {Outlet2EvseId, "outlet/2/evse_id", Str, Main, W, T("ZZ000E2"), Rule::None},
    {Outlet1ChargeModePriority, "outlet/1/charge_mode_priority", Enum, Main, W, T("only_basic"), Rule::ChargeModePriority},
    {Outlet2ChargeModePriority, "outlet/2/charge_mode_priority", Enum, Main, W, T("only_basic"), Rule::ChargeModePriority},
    {Outlet2Connector, "outlet/2/connector", Int, Platform, RO, I(2), Rule::None},
    {Outlet2ContactorCheck, "outlet/2/contactor_check", Bool, Platform, RO, I(0), Rule::Boolean},
    {Outlet2ConnectorPhaseRotation, "outlet/2/ConnectorPhaseRotation", Enum, Platform, RO, T("RST"), Rule::PhaseRotation},
    {Outlet2EvsePhaseRotation, "outlet/2/EvsePhaseRotation", Enum, Platform, RO, T("RST"), Rule::PhaseRotation},
    {Outlet2ACPhaseSwitchingSupported, "outlet/2/ACPhaseSwitchingSupported", Bool, Platform, RO, I(0), Rule::Boolean},
    {Outlet2EnergyMeter, "outlet/2/energymeter", Int, Platform, RO, I(-1), Rule::EnergyMeter},
    {Outlet2Fuse, "outlet/2/fuse", Int, Platform, RO, I(16), Rule::OutletFuse},
    {Outlet2FuseCheck, "outlet/2/fuse_check", Bool, Platform, RO, I(1), Rule::Boolean},
    {Outlet2Phases, "outlet/2/phases", Int, Platform, RO, I(1), Rule::Phases},
    {Outlet2PlugLockEngine, "outlet/2/plug_lock_engine", Int, Platform, RO, I(1), Rule::None},
    {Outlet2EnergyDiv, "outlet/2/energy_div", Int, Platform, RO, I(1000), Rule::None},
    {SystemRfidFormat, "system/rfid_format", Bool, Platform, RO, T("true"), Rule::Boolean},
    {SerialNo, "serialno", Str, EnvironmentMap, RO, T("N/A"), Rule::None},
    {SystemProductSerial, "system/ProductSerial", Str, Platform, RO, T(""), Rule::None},
    {ModbusBaudRate, "modbus/baudrate", Int, Platform, RO, I(9600), Rule::None},
    {ModbusDebug, "modbus/debug", Bool, Platform, RO, I(0), Rule::Boolean},
    {EmsHubPassword, "ems/EhubPassword", Str, WriteOnly, Secret, T("Kp4vRw8nQz2tYb"), Rule::NonEmpty},
}};
// clang-format on

constexpr int indexOf(int type)
{
    return type < 55 ? type : type - 1;
}

constexpr bool rowsInNumberOrder()
{
    for (int i = 0; i < KeyCount; ++i) {
        if (indexOf(Rows[i].type) != i || Rows[i].type == 55)
            return false;
    }
    return true;
}
static_assert(rowsInNumberOrder(), "one row per key, in number order, none at 55");

// Indexed by Rule; each is matched against the whole text.
constexpr std::array<const char*, int(Rule::Measurands)> Patterns{{
    nullptr,
    "^(true|false|1|0)$",
    "^(0|[1-9][0-9]*)$",
    "^(0|[1-9][0-9]*)?$",
    "^([0-9A-Fa-f]{32,40})?$",
    "^([0-9]|[1-9][0-9]|100)$",
    "^0$",
    "^wss?://\\S{10,}$",
    "^(R|S|T|x){3}$",
    "^(0|1|2)$",
    "^([a-fA-F0-9]{16,128})?$",
    "^(Low|Medium|Quartile|High)$",
    "^(Never|OncePerTransaction)$",
    "^(none|PSK)$",
    "^(modbus|knair)$",
    "^(0|1)$",
    "^(0|1|2|3|4)$",
    "^(none|important|all)$",
    "^(eth0|wlan0|modem|ppp0|wwan0)$",
    "^(full|1|true|half|0|false)$",
    "^(none|dhcp|manual)$",
    "^(dhcp|manual)$",
    "^(AUTO|auto|3G|2G|4G)$",
    "^(none|client|ap)$",
    "^(emerg|alert|crit|err|warning|notice|info|debug)$",
    "^(-1|0|1|2|3|4)$",
    "^(1|3)$",
    "^(none|insys|lumisil)$",
    "^(iso15118|only_basic)$",
}};

} // namespace

const Row* row(Setting::Type type)
{
    if (type < 0 || type >= Setting::KeyRangeEnd || type == 55)
        return nullptr;
    return &Rows[indexOf(type)];
}

const Row& rowAt(int index)
{
    return Rows[index];
}

std::span<const Row> rows()
{
    return Rows;
}

const char* pattern(Rule rule)
{
    const int index = int(rule);
    return index < int(Patterns.size()) ? Patterns[index] : nullptr;
}

} // namespace SettingTable
