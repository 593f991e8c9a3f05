#include "messagelog.h"
#include "setting.h"
#include "settingvalidation.h"

#include <QTest>

namespace {

QVariant text(const char* value)
{
    return QString::fromUtf8(value);
}

QVariant list(const QStringList& items)
{
    return items;
}

QVariant hex(int digits, char digit = 'a')
{
    return QString(digits, QLatin1Char(digit));
}

} // namespace

class TestSettingValidation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { setSettingReader({}); }
    void validate_data();
    void validate();
    void customizationsFollowTheManager();
    void nonKeys_data();
    void nonKeys();
};

void TestSettingValidation::validate_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("critical");
    const auto row = [](const char* name, int setting, const QVariant& value, bool valid,
                        const char* critical = "") {
        QTest::newRow(name) << setting << value << valid << QString::fromLatin1(critical);
    };

    // Every value needs a type and must not be null.
    row("no type", Setting::AdhocWebPaymentsURLTemplate, QVariant(), false);
    row("null", Setting::AdhocWebPaymentsURLTemplate, QVariant::fromValue(nullptr), false);
    row("string takes anything", Setting::AdhocWebPaymentsURLTemplate, text("any thing"), true);
    row("string takes empty", Setting::AdhocWebPaymentsURLTemplate, text(""), true);

    // Every meter type the outlet daemon knows, the control unit's (3) among them.
    row("energy meter control unit", Setting::Outlet1EnergyMeter, text("3"), true);
    row("energy meter alternate Modbus", Setting::Outlet2EnergyMeter, text("4"), true);
    row("energy meter unknown", Setting::Outlet1EnergyMeter, text("5"), false);
    row("energy meter -2", Setting::Outlet1EnergyMeter, text("-2"), false);

    // An outlet's fuse goes to the control unit in 8 bits: -3 would read as 253 A.
    row("outlet fuse 32", Setting::Outlet1Fuse, text("32"), true);
    row("outlet fuse -3", Setting::Outlet1Fuse, text("-3"), false);
    row("outlet 2 fuse -3", Setting::Outlet2Fuse, text("-3"), false);

    // Boolean kind without a pattern: only not empty.
    row("boolean kind empty", Setting::ReserveConnectorZeroSupported, text(""), false);
    row("boolean kind any text", Setting::ReserveConnectorZeroSupported, text("yes"), true);

    // List kind: empty only where the default is empty.
    row("list empty, default empty", Setting::ConnectorPhaseRotation, text(""), true);
    row("empty list, default empty", Setting::ConnectorPhaseRotation, list({}), true);
    row("list empty, default set", Setting::ChargingScheduleAllowedChargingRateUnit, text(""),
        false);
    row("empty list, default set", Setting::ChargingScheduleAllowedChargingRateUnit, list({}),
        false);
    row("list of two", Setting::ChargingScheduleAllowedChargingRateUnit, list({"Current", "Power"}),
        true);

    // Integer kind without a pattern: a text that reads as a 32-bit integer.
    row("integer digits", Setting::MaxEnergyOnInvalidId, text("123"), true);
    row("integer negative", Setting::MaxEnergyOnInvalidId, text("-5"), true);
    row("integer number", Setting::MaxEnergyOnInvalidId, QVariant(42), true);
    row("integer letters", Setting::MaxEnergyOnInvalidId, text("abc"), false);
    row("integer trailing letters", Setting::MaxEnergyOnInvalidId, text("12a"), false);
    row("integer empty", Setting::MaxEnergyOnInvalidId, text(""), false);
    row("integer beyond 32 bits", Setting::MaxEnergyOnInvalidId, text("2147483648"), false);
    row("integer largest", Setting::MaxEnergyOnInvalidId, text("2147483647"), true);
    row("integer fraction", Setting::MaxEnergyOnInvalidId, QVariant(2.5), false);
    row("integer list", Setting::MaxEnergyOnInvalidId, list({"1"}), false);
    row("integer boolean", Setting::MaxEnergyOnInvalidId, QVariant(true), false);
    row("integer default of text", Setting::GetConfigurationMaxKeys, text("number of parameters"),
        false);

    row("boolean true", Setting::RfidEnabled, text("true"), true);
    row("boolean false", Setting::RfidEnabled, text("false"), true);
    row("boolean 1", Setting::RfidEnabled, text("1"), true);
    row("boolean 0", Setting::RfidEnabled, text("0"), true);
    row("boolean value", Setting::RfidEnabled, QVariant(true), true);
    row("boolean capital", Setting::RfidEnabled, text("True"), false);
    row("boolean yes", Setting::RfidEnabled, text("yes"), false);
    row("boolean empty", Setting::RfidEnabled, text(""), false);

    row("digits", Setting::HeartbeatInterval, text("240"), true);
    row("digits negative", Setting::HeartbeatInterval, text("-1"), false);
    row("digits space", Setting::HeartbeatInterval, text(" 5"), false);

    row("optional empty", Setting::Outlet1UserMaxAssignment, text(""), true);
    row("optional digits", Setting::Outlet1UserMaxAssignment, text("32"), true);
    row("optional leading space", Setting::Outlet1UserMaxAssignment, text(" 32"), false);
    row("optional outlet 2", Setting::Outlet2UserMinAssignment, text("x"), false);

    row("auth key 32", Setting::AuthorizationKey, hex(32), true);
    row("auth key 40 mixed case", Setting::AuthorizationKey,
        text("0123456789ABCDEFabcdef0123456789ABCDEF01"), true);
    row("auth key 31", Setting::AuthorizationKey, hex(31), false);
    row("auth key 41", Setting::AuthorizationKey, hex(41), false);
    row("auth key not hex", Setting::AuthorizationKey, hex(32, 'g'), false);
    row("auth key empty", Setting::AuthorizationKey, text(""), false);

    // A hub that takes a password takes any text but none.
    row("hub password", Setting::EmsHubPassword, text("any \u00e9 text"), true);
    row("hub password space", Setting::EmsHubPassword, text(" "), true);
    row("hub password empty", Setting::EmsHubPassword, text(""), false);

    row("light 0", Setting::LightIntensity, text("0"), true);
    row("light 7", Setting::LightIntensity, text("7"), true);
    row("light 99", Setting::LightIntensity, text("99"), true);
    row("light 100", Setting::LightIntensity, text("100"), true);
    row("light 101", Setting::LightIntensity, text("101"), false);
    row("light 007", Setting::LightIntensity, text("007"), false);
    row("light -1", Setting::LightIntensity, text("-1"), false);
    row("light empty", Setting::LightIntensity, text(""), false);

    row("reset retries 0", Setting::ResetRetries, text("0"), true);
    row("reset retries 1", Setting::ResetRetries, text("1"), false);
    row("reset retries 00", Setting::ResetRetries, text("00"), false);

    row("endpoint ws", Setting::Endpoint, text("ws://192.168.1.10:8080"), true);
    row("endpoint wss", Setting::Endpoint, text("wss://cs.example.com/ocpp/ST1"), true);
    row("endpoint ten characters", Setting::Endpoint, text("wss://abcdefghij"), true);
    row("endpoint nine characters", Setting::Endpoint, text("wss://abcdefghi"), false);
    row("endpoint http", Setting::Endpoint, text("http://cs.example.com/ocpp"), false);
    row("endpoint space", Setting::Endpoint, text("wss://cs.example.com/ocpp ST1"), false);

    row("rotation", Setting::PhaseRotation, text("RST"), true);
    row("rotation with gaps", Setting::Outlet1ConnectorPhaseRotation, text("xxR"), true);
    row("rotation lower case", Setting::Outlet2EvsePhaseRotation, text("rst"), false);
    row("rotation short", Setting::PhaseRotation, text("RS"), false);
    row("rotation long", Setting::PhaseRotation, text("RSTR"), false);

    row("local controller 2", Setting::LocalController, text("2"), true);
    row("local controller 3", Setting::LocalController, text("3"), false);

    row("secret 16", Setting::AdhocWebPaymentsSharedSecret, hex(16, 'F'), true);
    row("secret 128", Setting::KirnetClientPresharedKey, hex(128, '9'), true);
    row("secret 15", Setting::KirnetClientPresharedKey, hex(15), false);
    row("secret 129", Setting::AdhocWebPaymentsSharedSecret, hex(129), false);

    row("qr quality", Setting::AdhocWebPaymentsQRCodeQuality, text("Quartile"), true);
    row("qr quality lower", Setting::AdhocWebPaymentsQRCodeQuality, text("high"), false);

    row("languages default", Setting::AdhocSupportedLanguages, text("default"), true);
    row("languages default list", Setting::AdhocSupportedLanguages, list({"default"}), true);
    row("languages own default", Setting::AdhocSupportedLanguages, text("sv, en, de, fr"), false);

    row("public key never", Setting::SignedMeterDataPublicKeyWithSignedMeterValue, text("Never"),
        true);
    row("public key once", Setting::SignedMeterDataPublicKeyWithSignedMeterValue,
        text("OncePerTransaction"), true);
    row("public key every", Setting::SignedMeterDataPublicKeyWithSignedMeterValue,
        text("EveryMeterValue"), false);

    row("site security PSK", Setting::KirnetControllerSecurity, text("PSK"), true);
    row("site security psk", Setting::KirnetControllerSecurity, text("psk"), false);

    row("home meter knair", Setting::KNHomeMeterType, text("knair"), true);
    row("home meter upper", Setting::KNHomeMeterType, text("KNAIR"), false);

    row("auth mode 1", Setting::Outlet2AuthMode, text("1"), true);
    row("auth mode 2", Setting::Outlet1AuthMode, text("2"), false);

    row("fallback output 4", Setting::Outlet1FallbackOutput, text("4"), true);
    row("fallback output 5", Setting::Outlet2FallbackOutput, text("5"), false);

    row("security events", Setting::TransmitSecurityEvents, text("important"), true);
    row("security events capital", Setting::TransmitSecurityEvents, text("All"), false);

    row("wan wwan0", Setting::Wan, text("wwan0"), true);
    row("wan eth1", Setting::Wan, text("eth1"), false);

    row("duplex half", Setting::InterfaceEth1Duplex, text("half"), true);
    row("duplex trailing space", Setting::InterfaceEth0Duplex, text("full "), false);

    row("method manual", Setting::InterfaceWlan0Method, text("manual"), true);
    row("method static", Setting::InterfaceEth0Method, text("static"), false);

    row("ppp method dhcp", Setting::InterfacePpp0Method, text("dhcp"), true);
    row("ppp method none", Setting::InterfacePpp0Method, text("none"), false);

    row("rat AUTO", Setting::InterfacePpp0Rat, text("AUTO"), true);
    row("rat 4G", Setting::InterfaceModemApnRat, text("4G"), true);
    row("rat 5G", Setting::InterfaceModemApnRat, text("5G"), false);

    row("wlan mode ap", Setting::InterfaceWlan0Mode, text("ap"), true);
    row("wlan mode station", Setting::InterfaceWlan0Mode, text("station"), false);

    row("log level", Setting::LogLevel, text("warning"), true);
    row("log level short", Setting::LogLevel, text("warn"), false);

    row("energy meter -1", Setting::Outlet1EnergyMeter, text("-1"), true);

    row("phases 3", Setting::Outlet1Phases, text("3"), true);
    row("phases 2", Setting::Outlet2Phases, text("2"), false);

    row("plc modem", Setting::Outlet2PlcModem, text("lumisil"), true);
    row("plc modem other", Setting::Outlet1PlcModem, text("other"), false);

    row("charge mode", Setting::Outlet1ChargeModePriority, text("iso15118"), true);
    row("charge mode upper", Setting::Outlet2ChargeModePriority, text("ISO15118"), false);

    row("measurands one text", Setting::MeterValuesSampledData,
        text("Energy.Active.Import.Register,  Power.Active.Import"), true);
    row("measurands list", Setting::MeterValuesAlignedData,
        list({"Energy.Active.Import.Register", " Voltage "}), true);
    row("measurand not offered", Setting::MeterValuesSampledData, text("Power.Offered"), false,
        "validateValue Measurand  \"Power.Offered\"  is unknown.");
    row("measurand empty piece", Setting::MeterValuesSampledData,
        text("Energy.Active.Import.Register,"), false, "is unknown.");
    row("measurand case", Setting::MeterValuesAlignedData, list({"voltage"}), false, "is unknown.");
    row("measurands empty", Setting::MeterValuesSampledData, text(""), false);

    row("customizations empty", Setting::CustomizationCtrlEnabled, text(""), true);
    row("customizations empty list", Setting::CustomizationCtrlEnabled, list({}), true);
    row("customization supported", Setting::CustomizationCtrlEnabled,
        text("se.halvern.extendedauth"), true);
    row("customizations both", Setting::CustomizationCtrlEnabled,
        text("se.halvern.extendedauth, se.halvern.kn.fileops"), true);
    row("customization unknown", Setting::CustomizationCtrlEnabled, text("se.other.feature"),
        false);
    row("customization case", Setting::CustomizationCtrlEnabled, text("SE.halvern.extendedauth"),
        false);

    row("protocol NONE", Setting::Protocol, text("NONE"), true);
    row("protocol none first", Setting::Protocol, list({"None", "garbage"}), true);
    row("protocol OCPP16", Setting::Protocol, text("OCPP16"), true);
    row("protocol ocpp16j spaced", Setting::Protocol, text(" ocpp16j "), true);
    row("protocol both", Setting::Protocol, list({"OCPP16", "OCPP16J"}), false);
    row("protocol with other", Setting::Protocol, list({"OCPP16", "OCPP20"}), false);
    row("protocol other", Setting::Protocol, text("OCPP20"), false, "No supported protocols");
    row("protocol empty", Setting::Protocol, text(""), false);
}

void TestSettingValidation::validate()
{
    QFETCH(int, setting);
    QFETCH(QVariant, value);
    QFETCH(QString, critical);
    MessageLog log;
    QTEST(validateValue(Setting(Setting::Type(setting)), value, nullptr), "valid");
    if (critical.isEmpty()) {
        for (const MessageLog::Entry& entry : log.entries())
            QVERIFY2(entry.type != QtCriticalMsg, qPrintable(entry.text));
    } else {
        QVERIFY(log.contains(QtCriticalMsg, critical));
    }
}

void TestSettingValidation::customizationsFollowTheManager()
{
    // Only passed through to the reader; validation never looks inside the manager.
    int managerStandIn = 0;
    auto* manager = reinterpret_cast<ConfigurationManager*>(&managerStandIn);
    QList<Setting> asked;
    setSettingReader([&](ConfigurationManager* from, Setting setting) {
        if (from == manager)
            asked.append(setting);
        return QVariant(QStringLiteral("se.halvern.extendedauth,se.halvern.kn.fileops,se.x.lb"));
    });
    const Setting enabled(Setting::CustomizationCtrlEnabled);
    QVERIFY(validateValue(enabled, QStringLiteral("se.x.lb"), manager));
    QCOMPARE(asked, QList<Setting>{Setting(Setting::CustomizationCtrlSupported)});
    QVERIFY(!validateValue(enabled, QStringLiteral("se.x.lb"), nullptr));
    QVERIFY(!validateValue(enabled, QStringLiteral("se.x"), manager));
}

void TestSettingValidation::nonKeys_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("logs");
    QTest::newRow("end of range") << 268 << false;
    QTest::newRow("invalid") << int(Setting::Invalid) << false;
    QTest::newRow("300") << 300 << true;
    QTest::newRow("gap") << 55 << true;
}

void TestSettingValidation::nonKeys()
{
    QFETCH(int, number);
    QFETCH(bool, logs);
    MessageLog log;
    QVERIFY(!validateValue(Setting(Setting::Type(number)), QStringLiteral("1"), nullptr));
    QCOMPARE(
        log.contains(QtCriticalMsg, QStringLiteral("validateValue Unimplemented handling of \"\"")),
        logs);
    QCOMPARE(log.isEmpty(), !logs);
}

QTEST_GUILESS_MAIN(TestSettingValidation)
#include "tst_settingvalidation.moc"
