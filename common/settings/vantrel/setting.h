/*
 * Names the configuration keys of the station controller by fixed numbers and gives for a number
 * its key text, type, storage, flags, default and OCPP name. A Setting holds only that number, and
 * its member functions pass it to the static lookups of the same name. Outside texts enter through
 * fromKey or fromOcppKey, which answer Invalid for an unknown name, so isKey belongs before use of
 * the result. registerMetaTypes has to run before a queued signal carries a Setting::Type or a
 * SettingValue.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// One configuration key of the station controller. Inside the daemon a setting is always named
// by its identifier; key texts are turned into identifiers only at the edges (settings files,
// the bus interface, OCPP configuration keys).
class Setting {
public:
    // The numbers are fixed: they are the order of the OCPP configuration listing. 55 is unused.
    enum Type : qint32 {
        // A zero-initialised Type names this key and not Invalid, so a variable without a key yet
        // has to be set to Invalid explicitly.
        AllowOfflineTxForUnknownId = 0,
        AuthorizationCacheEnabled = 1,
        AuthorizationKey = 2,
        AuthorizeRemoteTxRequests = 3,
        AuthCacheLifeTime = 4,
        LocalAuthListEnabled = 5,
        ChargeProfileMaxStackLevel = 6,
        ChargingScheduleAllowedChargingRateUnit = 7,
        ChargingScheduleMaxPeriods = 8,
        // In OCPP 1.6 this is in seconds and counted from midnight: 900 asks for values at 00:00,
        // 00:15, 00:30 and so on, and 0 turns them off.
        ClockAlignedDataInterval = 9,
        ConnectionTimeOut = 10,
        ConnectorPhaseRotation = 11,
        HeartbeatInterval = 12,
        GetConfigurationMaxKeys = 13,
        LightIntensity = 14,
        LocalAuthListMaxLength = 15,
        LocalAuthorizeOffline = 16,
        LocalPreAuthorize = 17,
        MaxChargingProfilesInstalled = 18,
        MaxEnergyOnInvalidId = 19,
        // In OCPP 1.6 this is a comma-separated list of measurand names, the vocabulary
        // SampledValue::measurandsFromStrings reads.
        MeterValuesAlignedData = 20,
        MeterValuesSampledData = 21,
        // OCPP 1.6 counts these seconds from the start of the transaction, unlike
        // ClockAlignedDataInterval, which follows the clock.
        MeterValueSampleInterval = 22,
        MinimumStatusDuration = 23,
        OutletSize = 24,
        ReserveConnectorZeroSupported = 25,
        ResetRetries = 26,
        SendLocalListMaxLength = 27,
        // In OCPP 1.6 a false here takes precedence over UnlockConnectorOnEVSideDisconnect: the
        // cable then stays locked at the station when it is unplugged from the vehicle.
        StopTransactionOnEVSideDisconnect = 28,
        StopTransactionOnInvalidId = 29,
        StopTxnAlignedData = 30,
        StopTxnAlignedDataMaxLength = 31,
        StopTxnSampledData = 32,
        StopTxnSampledDataMaxLength = 33,
        SupportedFeatureProfiles = 34,
        SupportedFileTransferProtocols = 35,
        TransactionMessageAttempts = 36,
        // In OCPP 1.6 the wait grows with each failure: with 60 here and 3 attempts, the next try
        // comes 60 s after the first failure and 120 s after the second.
        TransactionMessageRetryInterval = 37,
        UnlockConnectorOnEVSideDisconnect = 38,
        WebSocketPingInterval = 39,
        UtcOffset = 40,
        AllowOfflineTxWithoutId = 41,
        // chargeBoxIdentityFrom derives an identity from the platform's serial number, or from a
        // random UUID when there is none.
        ChargeBoxIdentity = 42,
        Endpoint = 43,
        CustomizationCtrlEnabled = 44,
        CustomizationCtrlSupported = 45,
        DelayedChargingRandomRange = 46,
        UnavailableOnInvalidTime = 47,
        UnavailableWhenTxnStartNotPossible = 48,
        FaultedWhenTxnStartNotPossible = 49,
        KeepGreenPlugLitWhenUnavailable = 50,
        Fuse = 51,
        PhaseRotation = 52,
        LocalController = 53,
        IsLocalController = 54,
        // The number before this one is the unused 55. A loop that counts through the numbers has
        // to ask isKey for each, or use all() instead.
        LocalProxy = 56,
        ModemTemperature = 57,
        AdhocWebPaymentsEnabled = 58,
        AdhocWebPaymentsURLTemplate = 59,
        AdhocWebPaymentsRoamingEvseId1 = 60,
        AdhocWebPaymentsRoamingEvseId2 = 61,
        AdhocWebPaymentsChargingStationId = 62,
        AdhocWebPaymentsValidityTime = 63,
        AdhocWebPaymentsSharedSecret = 64,
        AdhocWebPaymentsLength = 65,
        AdhocWebPaymentsQRCodeQuality = 66,
        AdhocCustomDisplayCostAndPrice = 67,
        AdhocDefaultPrice = 68,
        AdhocCurrency = 69,
        AdhocCustomMultiLanguageMessages = 70,
        AdhocSupportedLanguages = 71,
        SignedMeterDataMeterPublicKey1 = 72,
        SignedMeterDataMeterPublicKey2 = 73,
        SignedMeterDataPublicKeyWithSignedMeterValue = 74,
        SignedMeterDataSampledDataSignReadings = 75,
        SignedMeterDataSignedMeterCapable = 76,
        ConnectedKNCIdentity = 77,
        KncIdentity = 78,
        KirnetControllerSecurity = 79,
        KirnetClientPresharedKey = 80,
        KnHomeMeterCurrent = 81,
        KnHomeMeterSerialNo = 82,
        KnHomeMeterTotalEnergy = 83,
        KNHomeMeterType = 84,
        NtpServerUri = 85,
        OnlineTimeout = 86,
        Availability = 87,
        // The keys of outlet 1 from here to 100 repeat for outlet 2 in the same order, 13 higher:
        // Outlet1OpenTag is 91 and Outlet2OpenTag 104. The offset holds for this block only.
        Outlet1AuthMode = 88,
        Outlet1ContactorCycleCount = 89,
        Outlet1Connections = 90,
        Outlet1OpenTag = 91,
        Outlet1FallbackCurrent = 92,
        Outlet1FallbackOutput = 93,
        Outlet1SessionEnergyLimit = 94,
        Outlet1MeterSerialNo = 95,
        Outlet1MeterTotalEnergy = 96,
        Outlet1AllowChargingOnLockError = 97,
        Outlet1KeepCableLocked = 98,
        Outlet1UserMinAssignment = 99,
        Outlet1UserMaxAssignment = 100,
        Outlet2AuthMode = 101,
        Outlet2ContactorCycleCount = 102,
        Outlet2Connections = 103,
        Outlet2OpenTag = 104,
        Outlet2FallbackCurrent = 105,
        Outlet2FallbackOutput = 106,
        Outlet2SessionEnergyLimit = 107,
        Outlet2MeterSerialNo = 108,
        Outlet2MeterTotalEnergy = 109,
        Outlet2AllowChargingOnLockError = 110,
        Outlet2KeepCableLocked = 111,
        Outlet2UserMinAssignment = 112,
        Outlet2UserMaxAssignment = 113,
        PhaseSequence = 114,
        PingRebootRetries = 115,
        PingRebootServer = 116,
        PingRebootTimeout = 117,
        ProgTags = 118,
        // The numbers of BackendProtocol apply: 0 for Ocpp16, 1 for Ocpp201.
        Protocol = 119,
        RelayScheduler = 120,
        Relay1StartTime = 121,
        Relay1StopTime = 122,
        Relay2StartTime = 123,
        Relay2StopTime = 124,
        ResetResume = 125,
        ResetResumeTransactionTimeout = 126,
        RfidEnabled = 127,
        Iso15118AutoChargeEnabled = 128,
        SshPort = 129,
        SystemNotifierTimeout = 130,
        TimeSource = 131,
        TransmitSecurityEvents = 132,
        Ups = 133,
        MeterConnectionTimeout = 134,
        PauseOnFaultyEnergyMeter = 135,
        ZeReady = 136,
        TamperingEnabled = 137,
        MaxDisplayBrightness = 138,
        AutomationMqttEnabled = 139,
        AutomationMqttServer = 140,
        AutomationMqttPort = 141,
        AutomationMqttLogin = 142,
        AutomationMqttPassword = 143,
        AutomationMqttBaseTopic = 144,
        AutomationModbusTCPEnable = 145,
        AutomationModbusTcpAutomationApiVersion = 146,
        AutomationModbusTcpKirnetControlApiVersion = 147,
        AutomationUpdateInterval = 148,
        Gateway = 149,
        Nameserver = 150,
        Nameserver2 = 151,
        Wan = 152,
        InterfaceConfigFirewallSsh = 153,
        InterfaceEthFirewallSsh = 154,
        InterfaceEthFirewallWebUi = 155,
        // The six keys from here to 161 have their eth1 counterparts 10 higher, at 166 to 171. The
        // DHCP server keys that follow exist for eth0 alone.
        InterfaceEth0AutoNeg = 156,
        InterfaceEth0Duplex = 157,
        InterfaceEth0Ip = 158,
        InterfaceEth0Method = 159,
        InterfaceEth0Netmask = 160,
        InterfaceEth0Speed = 161,
        InterfaceEth0DhcpServer = 162,
        InterfaceEth0DhcpServerRangeBegin = 163,
        InterfaceEth0DhcpServerRangeEnd = 164,
        HostName = 165,
        InterfaceEth1AutoNeg = 166,
        InterfaceEth1Duplex = 167,
        InterfaceEth1Ip = 168,
        InterfaceEth1Method = 169,
        InterfaceEth1Netmask = 170,
        InterfaceEth1Speed = 171,
        InterfacePpp0FirewallSsh = 172,
        InterfacePpp0Pin = 173,
        InterfacePpp0Apn = 174,
        InterfacePpp0Ip = 175,
        InterfacePpp0Method = 176,
        InterfacePpp0Netmask = 177,
        InterfacePpp0Password = 178,
        InterfacePpp0Rat = 179,
        InterfacePpp0Username = 180,
        InterfaceModemFirewallSsh = 181,
        InterfaceModemFirewallWebUi = 182,
        InterfaceModemPin = 183,
        InterfaceModemApn = 184,
        InterfaceModemApnUsername = 185,
        InterfaceModemApnPassword = 186,
        InterfaceModemApnRat = 187,
        InterfaceWlan0FirewallSsh = 188,
        InterfaceWlan0FirewallWebUi = 189,
        InterfaceWlan0Enable = 190,
        InterfaceWlan0Channel = 191,
        InterfaceWlan0Ip = 192,
        InterfaceWlan0Method = 193,
        InterfaceWlan0Mode = 194,
        InterfaceWlan0Netmask = 195,
        InterfaceWlan0Passphrase = 196,
        InterfaceWlan0Ssid = 197,
        InterfaceWlan0Security = 198,
        InterfaceWwan0FirewallSsh = 199,
        InterfaceWwan0Apn = 200,
        ModemFirmware = 201,
        PersistentLogging = 202,
        LogLevel = 203,
        Demo = 204,
        DevelopmentMobileNetworkInfo = 205,
        DevelopmentCoreDump = 206,
        DevelopmentDebugEMS = 207,
        DevelopmentHilMode = 208,
        DevelopmentDelayedModbus = 209,
        DevelopmentHaEnabled = 210,
        DevelopmentHaMqttServer = 211,
        DevelopmentHaMqttBaseTopic = 212,
        DevelopmentDisablePenaltyMode = 213,
        DevelopmentDeratingMinimum = 214,
        FeaturesCbcLoopCheck = 215,
        FeaturesExcessiveContactorToggleCheck = 216,
        HwFeaturesEichrechtCertified = 217,
        HwFeaturesHasDisplay = 218,
        ChargingStationModel = 219,
        ChargingStationModelVersion = 220,
        ChargingStationVendor = 221,
        FirmwareVersion = 222,
        HwRev = 223,
        HwFeaturesLcd = 224,
        HwFeaturesTampering = 225,
        HwFeaturesWifi = 226,
        HwFeaturesNetworkBridge = 227,
        HwFeaturesMcuVersion = 228,
        HwFeaturesRfidDevices = 229,
        HwFeaturesRfidType = 230,
        MfgDate = 231,
        // From here to 242 the matching key of outlet 2 lies 19 higher: Outlet1Fuse is 238 and
        // Outlet2Fuse 257. This differs from the 13 of the block that starts at Outlet1AuthMode.
        Outlet1Connector = 232,
        Outlet1ContactorCheck = 233,
        Outlet1ConnectorPhaseRotation = 234,
        Outlet1EvsePhaseRotation = 235,
        Outlet1ACPhaseSwitchingSupported = 236,
        // SettingValueCore::toEnergyMeterType reads such a value: -1 for no meter, 0 to 4 for the
        // kinds of meter.
        Outlet1EnergyMeter = 237,
        Outlet1Fuse = 238,
        Outlet1FuseCheck = 239,
        Outlet1Phases = 240,
        Outlet1PlugLockEngine = 241,
        Outlet1EnergyDiv = 242,
        // Up to 250 the two outlets alternate, so here the key of outlet 2 is the next number and
        // not 19 higher.
        Outlet1PlcCapable = 243,
        Outlet2PlcCapable = 244,
        Outlet1PlcModem = 245,
        Outlet2PlcModem = 246,
        Outlet1EvseId = 247,
        Outlet2EvseId = 248,
        Outlet1ChargeModePriority = 249,
        Outlet2ChargeModePriority = 250,
        Outlet2Connector = 251,
        Outlet2ContactorCheck = 252,
        Outlet2ConnectorPhaseRotation = 253,
        Outlet2EvsePhaseRotation = 254,
        Outlet2ACPhaseSwitchingSupported = 255,
        Outlet2EnergyMeter = 256,
        Outlet2Fuse = 257,
        Outlet2FuseCheck = 258,
        Outlet2Phases = 259,
        Outlet2PlugLockEngine = 260,
        Outlet2EnergyDiv = 261,
        SystemRfidFormat = 262,
        SerialNo = 263,
        SystemProductSerial = 264,
        ModbusBaudRate = 265,
        ModbusDebug = 266,
        EmsHubPassword = 267,
        // One past the last key: 0 to 267 without 55 makes 267 keys. It is a bound and no key
        // itself, and a key added at the end means raising both this and Invalid.
        KeyRangeEnd = 268,
        Invalid = 269,
    };

    // Where the value of a key lives. The first three are the .ini files that SettingsFile names
    // too; the last two have no counterpart there.
    enum Storage {
        Main = 0,           // vantrel.ini
        Platform = 1,       // platform.ini
        WriteOnly = 2,      // writeonly.ini, never returned over the bus
        EnvironmentMap = 3, // platform.conf, never written
        // storage() also answers this for a number that is no key, so Virtual alone does not prove
        // that a key exists.
        Virtual = 4,        // computed when read
    };

    // Coarser than typeName, which knows six type names: a kind alone does not tell which of them
    // a key has.
    enum ValueKind {
        BooleanKind = 0,
        ListKind = 1,
        IntegerKind = 2,
        OtherKind = 3,
    };

    constexpr Setting() = default;
    // Not explicit, so a bare Setting::Type can be passed wherever a Setting is expected. It takes
    // the number unchecked; 55 or KeyRangeEnd gives a Setting whose isKey is false.
    constexpr Setting(Type type)
        : m_type(type)
    {}

    constexpr Type type() const { return m_type; }
    // Orders by number, so sorted settings, or a QMap keyed by them, come out in the order of the
    // OCPP listing.
    constexpr bool operator<(Setting other) const { return m_type < other.m_type; }
    constexpr bool operator==(Setting other) const { return m_type == other.m_type; }

    // True for the numbers that name a key (0 to 267 without 55).
    static bool isKey(Type type);
    // KeyRangeEnd, Invalid and a default-constructed Setting all give false.
    bool isKey() const { return isKey(m_type); }

    // Empty for a number that is no key.
    static QString keyName(Type type);
    QString keyName() const { return keyName(m_type); }
    // "string", "boolean", "integer", "CSL", "enumeration", "number"; "Unknown" for no key.
    static QString typeName(Type type);
    QString typeName() const { return typeName(m_type); }
    // Takes a Setting where the other static lookups take a Type; a bare Type still fits through
    // the converting constructor.
    static ValueKind valueKind(Setting setting);
    ValueKind valueKind() const { return valueKind(*this); }
    // Virtual for a number that is no key.
    static Storage storage(Type type);
    Storage storage() const { return storage(m_type); }
    // The central system may not change it. True for a number that is no key.
    static bool isReadOnly(Type type);
    // Because a number that is no key counts as read-only, a caller that asks only this before a
    // change also refuses unknown keys.
    bool isReadOnly() const { return isReadOnly(m_type); }
    // Belongs to an older configuration layout. True for a number that is no key.
    static bool isDeprecated(Type type);
    bool isDeprecated() const { return isDeprecated(m_type); }
    // A secret: never logged, never returned over the bus, never listed to the central system.
    static bool isSensitive(Type type);
    // A Setting does not carry its value, so code that logs or lists a value has to ask this
    // itself first.
    bool isSensitive() const { return isSensitive(m_type); }

    // The value of a key that has no valid entry; an invalid variant for a number that is no key.
    static QVariant defaultValue(Type type);
    QVariant defaultValue() const { return defaultValue(m_type); }

    // The key under its exact key text, also with one "ocpp/" in front; Invalid when none.
    static Type fromKey(const QString& key);
    // The name under which the central system knows the key.
    static QString ocppKey(Type type);
    // The OCPP name may differ from the key text, so it is read back with fromOcppKey, which
    // ignores case, and not with fromKey, which wants the exact text.
    QString ocppKey() const { return ocppKey(m_type); }
    // The key whose OCPP name equals the text, ignoring case; Invalid when none.
    static Type fromOcppKey(const QString& ocppKey);

    // Every key in number order.
    static QList<Setting> all();

    // Makes "Setting::Type" and "SettingValue" usable in queued signals.
    static void registerMetaTypes();

private:
    // The only state. Starting at Invalid keeps a Setting that was never assigned from naming key
    // 0, AllowOfflineTxForUnknownId.
    Type m_type = Invalid;
};

// Lets a QVariant hold a Setting::Type. It stands outside the class because the macro specialises
// a template of the global namespace and needs the complete enum.
Q_DECLARE_METATYPE(Setting::Type)
