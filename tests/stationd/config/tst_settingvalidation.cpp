/*
 * Checks which values validateValue() accepts for a setting and what it logs on the way. The
 * largest table runs with neither manager nor stored values, so its verdicts rest on built-in
 * rules and defaults. Further tests supply other settings that a rule depends on, either through a
 * reader passed to the call or through the shared one installed with setSettingReader(). That
 * shared reader outlives a test function, so cleanup() takes it away after each row. The last test
 * covers numbers that are not keys.
 */
#include "messagelog.h"
#include "setting.h"
#include "settingvalidation.h"
#include "settingvaluerows.h"

#include <QTest>

namespace {

// The literals are read as UTF-8, which matters for the rows with an accented letter.
QVariant text(const char* value)
{
    return QString::fromUtf8(value);
}

QVariant list(const QStringList& items)
{
    return items;
}

// Repeats one digit to get a text of an exact length. Passing 'g' gives the right length with a
// character that is not hexadecimal, so such a row fails for its content alone.
QVariant hex(int digits, char digit = 'a')
{
    return QString(digits, QLatin1Char(digit));
}

} // namespace

class TestSettingValidation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also when a check has failed.
    // The readers installed below capture local variables by reference, so one left in place would
    // point at variables that are gone.
    void cleanup() { setSettingReader({}); }
    void validate_data();
    void validate();
    void oneVerdictForEveryDoor_data();
    void oneVerdictForEveryDoor();
    void customizationsFollowTheManager();
    void userLimitsWithinTheRating_data();
    void userLimitsWithinTheRating();
    void nonKeys_data();
    void nonKeys();
};

// Rows mostly come in pairs around a limit: the last value that passes and the first that does
// not. When a rule changes, both sides have to move.
void TestSettingValidation::validate_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("critical");
    // The key goes in as an int because the column has that type and Qt Test does not convert an
    // enum. An empty critical text is a demand too: validate() then fails on any critical message.
    const auto row = [](const char* name, int setting, const QVariant& value, bool valid,
                        const char* critical = "") {
        QTest::newRow(name) << setting << value << valid << QString::fromLatin1(critical);
    };

    // Every value needs a type and must not be null.
    row("no type", Setting::AdhocWebPaymentsURLTemplate, QVariant(), false);
    // This QVariant has a type but holds null, while the one above has no type at all. Both are
    // refused, even for a key that takes any text, the empty one included.
    row("null", Setting::AdhocWebPaymentsURLTemplate, QVariant::fromValue(nullptr), false);
    row("string takes anything", Setting::AdhocWebPaymentsURLTemplate, text("any thing"), true);
    row("string takes empty", Setting::AdhocWebPaymentsURLTemplate, text(""), true);

    // Every meter type the outlet daemon knows, the control unit's (3) among them.
    row("energy meter control unit", Setting::Outlet1EnergyMeter, text("3"), true);
    row("energy meter alternate Modbus", Setting::Outlet2EnergyMeter, text("4"), true);
    // The known types end at 4, so 5 is the first number above them. The lower end is -1, which
    // has its own row further down.
    row("energy meter unknown", Setting::Outlet1EnergyMeter, text("5"), false);
    row("energy meter -2", Setting::Outlet1EnergyMeter, text("-2"), false);

    // An outlet's fuse goes to the control unit in 8 bits: -3 would read as 253 A.
    // It holds 6 to 63 A, what an AC outlet takes.
    row("outlet fuse 32", Setting::Outlet1Fuse, text("32"), true);
    row("outlet fuse 6", Setting::Outlet1Fuse, text("6"), true);
    // A number and its text get the same verdict, so callers need not convert an int before
    // validation.
    row("outlet fuse 63", Setting::Outlet2Fuse, QVariant(63), true);
    row("outlet fuse 5", Setting::Outlet1Fuse, text("5"), false);
    row("outlet fuse 64", Setting::Outlet1Fuse, text("64"), false);
    // In 8 bits 300 would arrive as 300 - 256 = 44 A, a rating that looks plausible, so the range
    // has to be checked before the value is narrowed.
    row("outlet fuse 300", Setting::Outlet1Fuse, text("300"), false);
    row("outlet fuse 0", Setting::Outlet2Fuse, text("0"), false);
    row("outlet fuse -3", Setting::Outlet1Fuse, text("-3"), false);
    row("outlet 2 fuse -3", Setting::Outlet2Fuse, text("-3"), false);

    // Boolean kind without a pattern: only not empty.
    row("boolean kind empty", Setting::ReserveConnectorZeroSupported, text(""), false);
    // Without a pattern "yes" passes. RfidEnabled below is held to fixed spellings and refuses the
    // same text.
    row("boolean kind any text", Setting::ReserveConnectorZeroSupported, text("yes"), true);

    // List kind: empty only where the default is empty.
    row("list empty, default empty", Setting::ConnectorPhaseRotation, text(""), true);
    row("empty list, default empty", Setting::ConnectorPhaseRotation, list({}), true);
    // This key's default is "Current", so an empty value would leave a list that is meant to have
    // entries without any. The empty text and the empty list are treated alike.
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
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. The next row is the
    // largest that fits.
    row("integer beyond 32 bits", Setting::MaxEnergyOnInvalidId, text("2147483648"), false);
    row("integer largest", Setting::MaxEnergyOnInvalidId, text("2147483647"), true);
    // The next three values are refused although QVariant could turn some of them into a number,
    // true into 1 for example. Relying on toInt() alone would let them through.
    row("integer fraction", Setting::MaxEnergyOnInvalidId, QVariant(2.5), false);
    row("integer list", Setting::MaxEnergyOnInvalidId, list({"1"}), false);
    row("integer boolean", Setting::MaxEnergyOnInvalidId, QVariant(true), false);
    // This is the key's own default, so a default is not valid just because it is built in.
    row("integer default of text", Setting::GetConfigurationMaxKeys, text("number of parameters"),
        false);

    // The accepted texts are "true", "false", "1" and "0", in lower case. A real bool passes as
    // well.
    row("boolean true", Setting::RfidEnabled, text("true"), true);
    row("boolean false", Setting::RfidEnabled, text("false"), true);
    row("boolean 1", Setting::RfidEnabled, text("1"), true);
    row("boolean 0", Setting::RfidEnabled, text("0"), true);
    row("boolean value", Setting::RfidEnabled, QVariant(true), true);
    row("boolean capital", Setting::RfidEnabled, text("True"), false);
    row("boolean yes", Setting::RfidEnabled, text("yes"), false);
    row("boolean empty", Setting::RfidEnabled, text(""), false);

    row("digits", Setting::HeartbeatInterval, text("240"), true);
    // This key takes digits alone, so a sign or a leading blank is refused, while the plain
    // integer kind above accepts "-5".
    row("digits negative", Setting::HeartbeatInterval, text("-1"), false);
    row("digits space", Setting::HeartbeatInterval, text(" 5"), false);

    // Empty means that no limit is set. A limit that is present must be plain digits, and the text
    // is not trimmed first.
    row("optional empty", Setting::Outlet1UserMaxAssignment, text(""), true);
    row("optional digits", Setting::Outlet1UserMaxAssignment, text("32"), true);
    row("optional leading space", Setting::Outlet1UserMaxAssignment, text(" 32"), false);
    row("optional outlet 2", Setting::Outlet2UserMinAssignment, text("x"), false);
    // Without the outlet's rating at hand, the highest an outlet has.
    row("user max 63", Setting::Outlet1UserMaxAssignment, text("63"), true);
    row("user max 1000", Setting::Outlet1UserMaxAssignment, text("1000"), false);
    row("user min 64", Setting::Outlet2UserMinAssignment, text("64"), false);

    // A key has 32 to 40 hexadecimal digits in either case. The rows for 31 and 41 lie just
    // outside.
    row("auth key 32", Setting::AuthorizationKey, hex(32), true);
    row("auth key 40 mixed case", Setting::AuthorizationKey,
        text("0123456789ABCDEFabcdef0123456789ABCDEF01"), true);
    row("auth key 31", Setting::AuthorizationKey, hex(31), false);
    row("auth key 41", Setting::AuthorizationKey, hex(41), false);
    row("auth key not hex", Setting::AuthorizationKey, hex(32, 'g'), false);
    // Empty is a key nobody set, as the station stores it at first.
    row("auth key empty", Setting::AuthorizationKey, text(""), true);

    // A hub that takes a password takes any text but none.
    row("hub password", Setting::EmsHubPassword, text("any \u00e9 text"), true);
    row("hub password space", Setting::EmsHubPassword, text(" "), true);
    row("hub password empty", Setting::EmsHubPassword, text(""), false);

    row("light 0", Setting::LightIntensity, text("0"), true);
    row("light 7", Setting::LightIntensity, text("7"), true);
    row("light 99", Setting::LightIntensity, text("99"), true);
    row("light 100", Setting::LightIntensity, text("100"), true);
    row("light 101", Setting::LightIntensity, text("101"), false);
    // The value 7 is in range, but its text must have no leading zeros, so "007" is refused.
    row("light 007", Setting::LightIntensity, text("007"), false);
    row("light -1", Setting::LightIntensity, text("-1"), false);
    row("light empty", Setting::LightIntensity, text(""), false);

    row("reset retries 0", Setting::ResetRetries, text("0"), true);
    row("reset retries 1", Setting::ResetRetries, text("1"), false);
    // Compared as text: "00" is refused although it is the same number as the accepted "0".
    row("reset retries 00", Setting::ResetRetries, text("00"), false);

    row("endpoint ws", Setting::Endpoint, text("ws://192.168.1.10:8080"), true);
    row("endpoint wss", Setting::Endpoint, text("wss://cs.example.com/ocpp/ST1"), true);
    // At least ten characters must follow the scheme. "abcdefghij" has exactly ten, and the next
    // row drops one.
    row("endpoint ten characters", Setting::Endpoint, text("wss://abcdefghij"), true);
    row("endpoint nine characters", Setting::Endpoint, text("wss://abcdefghi"), false);
    row("endpoint http", Setting::Endpoint, text("http://cs.example.com/ocpp"), false);
    row("endpoint space", Setting::Endpoint, text("wss://cs.example.com/ocpp ST1"), false);

    row("rotation", Setting::PhaseRotation, text("RST"), true);
    // A lower-case x marks a gap, while the phase letters must be capitals. The length is always
    // three.
    row("rotation with gaps", Setting::Outlet1ConnectorPhaseRotation, text("xxR"), true);
    row("rotation lower case", Setting::Outlet2EvsePhaseRotation, text("rst"), false);
    row("rotation short", Setting::PhaseRotation, text("RS"), false);
    row("rotation long", Setting::PhaseRotation, text("RSTR"), false);

    row("local controller 2", Setting::LocalController, text("2"), true);
    row("local controller 3", Setting::LocalController, text("3"), false);

    // A secret is either empty or 16 to 128 hexadecimal digits, so 15 and 129 lie just outside.
    row("secret 16", Setting::AdhocWebPaymentsSharedSecret, hex(16, 'F'), true);
    row("secret 128", Setting::KirnetClientPresharedKey, hex(128, '9'), true);
    row("secret 15", Setting::KirnetClientPresharedKey, hex(15), false);
    row("secret 129", Setting::AdhocWebPaymentsSharedSecret, hex(129), false);
    row("secret empty", Setting::AdhocWebPaymentsSharedSecret, text(""), true);
    row("preshared key empty", Setting::KirnetClientPresharedKey, text(""), true);

    row("qr quality", Setting::AdhocWebPaymentsQRCodeQuality, text("Quartile"), true);
    row("qr quality lower", Setting::AdhocWebPaymentsQRCodeQuality, text("high"), false);

    // The value is either the single word "default" or a list of different two-letter codes in
    // lower case. The word cannot be mixed with codes, as the last row of this group shows.
    row("languages default", Setting::AdhocSupportedLanguages, text("default"), true);
    row("languages default list", Setting::AdhocSupportedLanguages, list({"default"}), true);
    row("languages own default", Setting::AdhocSupportedLanguages, text("sv, en, de, fr"), true);
    row("languages as stored", Setting::AdhocSupportedLanguages, list({"sv", "en", "de", "fr"}),
        true);
    row("languages without blanks", Setting::AdhocSupportedLanguages, text("en,de"), true);
    row("languages one", Setting::AdhocSupportedLanguages, text("en"), true);
    row("languages upper case", Setting::AdhocSupportedLanguages, text("EN, de"), false);
    row("languages name", Setting::AdhocSupportedLanguages, text("english"), false);
    row("languages twice", Setting::AdhocSupportedLanguages, text("en, en"), false);
    // The final comma leaves an empty second piece, which is refused and not skipped.
    row("languages empty piece", Setting::AdhocSupportedLanguages, text("en,"), false);
    row("languages empty", Setting::AdhocSupportedLanguages, text(""), false);
    row("languages default with other", Setting::AdhocSupportedLanguages, text("default, en"),
        false);

    // Ports: 1 to 65535; the SSH port also 0, which turns SSH off.
    row("mqtt port 1", Setting::AutomationMqttPort, text("1"), true);
    row("mqtt port 65535", Setting::AutomationMqttPort, QVariant(65535), true);
    row("mqtt port 65536", Setting::AutomationMqttPort, text("65536"), false);
    row("mqtt port 70000", Setting::AutomationMqttPort, text("70000"), false);
    row("mqtt port 0", Setting::AutomationMqttPort, text("0"), false);
    row("mqtt port -1", Setting::AutomationMqttPort, text("-1"), false);
    // 1883 itself is in range; the leading zero is what makes this text fail.
    row("mqtt port leading zero", Setting::AutomationMqttPort, text("01883"), false);
    row("mqtt port empty", Setting::AutomationMqttPort, text(""), false);
    row("ssh port 0", Setting::SshPort, text("0"), true);
    row("ssh port 2222", Setting::SshPort, text("2222"), true);
    row("ssh port 65536", Setting::SshPort, text("65536"), false);

    // Host names as the resolver takes them: labels of at most 63, 253 in all.
    const QString label63(63, QLatin1Char('a'));
    // Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253. One more b gives a
    // last label of 62, still short enough, so the 254 row fails on the total length alone.
    const QString name253 =
        QStringList{label63, label63, label63, QString(61, QLatin1Char('b'))}.join(
            QLatin1Char('.'));
    row("host name", Setting::HostName, text("station-7.example.org"), true);
    row("host name unset", Setting::HostName, text(""), true);
    // A final dot, which marks a fully qualified name, is allowed. An empty label in the middle,
    // as in "a..b", is not.
    row("host name final dot", Setting::HostName, text("station.example."), true);
    row("host name label 63", Setting::HostName, label63, true);
    row("host name label 64", Setting::HostName, QString(64, QLatin1Char('a')), false);
    row("host name 253", Setting::HostName, name253, true);
    row("host name 254", Setting::HostName, name253 + QStringLiteral("b"), false);
    // 200 is below the limit for the whole name, so this row fails on the limit of 63 for one
    // label.
    row("host name 200 characters", Setting::HostName, QString(200, QLatin1Char('h')), false);
    row("host name blank", Setting::HostName, text("my station"), false);
    row("host name underscore", Setting::HostName, text("my_station"), false);
    row("host name hyphen first", Setting::HostName, text("-station"), false);
    row("host name hyphen last", Setting::HostName, text("station-.lan"), false);
    row("host name empty label", Setting::HostName, text("a..b"), false);
    // Empty leaves the server unset. Otherwise the value may be a name, an IPv4 or an IPv6
    // address, and the mqtt scheme may stand before it while http may not.
    row("mqtt server unset", Setting::AutomationMqttServer, text(""), true);
    row("mqtt server name", Setting::AutomationMqttServer, text("mqtt://broker.lan"), true);
    row("mqtt server IPv4", Setting::AutomationMqttServer, text("192.168.1.20"), true);
    row("mqtt server IPv6", Setting::AutomationMqttServer, text("fd00::20"), true);
    row("mqtt server with blank", Setting::AutomationMqttServer, text("broker lan"), false);
    row("mqtt server other scheme", Setting::AutomationMqttServer, text("http://broker"), false);

    // Channels of the 2.4 and 5 GHz bands; empty picks one.
    row("channel unset", Setting::InterfaceWlan0Channel, text(""), true);
    row("channel 1", Setting::InterfaceWlan0Channel, text("1"), true);
    row("channel 14", Setting::InterfaceWlan0Channel, QVariant(14), true);
    row("channel 36", Setting::InterfaceWlan0Channel, text("36"), true);
    row("channel 165", Setting::InterfaceWlan0Channel, text("165"), true);
    row("channel 0", Setting::InterfaceWlan0Channel, text("0"), false);
    row("channel 15", Setting::InterfaceWlan0Channel, text("15"), false);
    // 38 lies between the accepted 36 and 165, so the channels have to be checked against a list
    // and not against a lowest and highest number.
    row("channel 38", Setting::InterfaceWlan0Channel, text("38"), false);
    row("channel 999", Setting::InterfaceWlan0Channel, text("999"), false);
    row("channel letters", Setting::InterfaceWlan0Channel, text("auto"), false);

    // WPA: 8 to 63 printable characters, or the key as 64 hexadecimal digits.
    row("passphrase unset", Setting::InterfaceWlan0Passphrase, text(""), true);
    row("passphrase 8", Setting::InterfaceWlan0Passphrase, text("12345678"), true);
    row("passphrase 63", Setting::InterfaceWlan0Passphrase, QString(63, QLatin1Char('~')), true);
    // 64 characters are one too many for a passphrase, so this passes only as a key. The row with
    // 64 times g has the same length and fails because it is not hexadecimal.
    row("passphrase key", Setting::InterfaceWlan0Passphrase, hex(64, 'C'), true);
    row("passphrase 3", Setting::InterfaceWlan0Passphrase, text("abc"), false);
    row("passphrase 7", Setting::InterfaceWlan0Passphrase, text("1234567"), false);
    row("passphrase 64 not hex", Setting::InterfaceWlan0Passphrase, hex(64, 'g'), false);
    row("passphrase 100", Setting::InterfaceWlan0Passphrase, QString(100, QLatin1Char('p')), false);
    // This text and the next have nine characters, which is long enough. They fail on the accented
    // letter and on the line feed.
    row("passphrase not ASCII", Setting::InterfaceWlan0Passphrase, text("pass\u00e9word"), false);
    row("passphrase line feed", Setting::InterfaceWlan0Passphrase, text("pass\nword"), false);

    // Platform sizes the station supports.
    row("outlets 0", Setting::OutletSize, text("0"), true);
    row("outlets 2", Setting::OutletSize, text("2"), true);
    row("outlets 3", Setting::OutletSize, text("3"), false);
    row("outlets 99", Setting::OutletSize, text("99"), false);
    row("outlets -1", Setting::OutletSize, text("-1"), false);
    row("readers 2", Setting::HwFeaturesRfidDevices, text("2"), true);
    row("readers 3", Setting::HwFeaturesRfidDevices, text("3"), false);
    row("readers -1", Setting::HwFeaturesRfidDevices, text("-1"), false);

    row("public key never", Setting::SignedMeterDataPublicKeyWithSignedMeterValue, text("Never"),
        true);
    row("public key once", Setting::SignedMeterDataPublicKeyWithSignedMeterValue,
        text("OncePerTransaction"), true);
    row("public key every", Setting::SignedMeterDataPublicKeyWithSignedMeterValue,
        text("EveryMeterValue"), false);

    row("site security PSK", Setting::KirnetControllerSecurity, text("PSK"), true);
    // Fixed choices are compared with their case, here and for most of the keys that follow. "psk"
    // is not "PSK", and "KNAIR" is not "knair".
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
    // The text is not trimmed, so a blank at the end is enough to miss the choice "full".
    row("duplex trailing space", Setting::InterfaceEth0Duplex, text("full "), false);

    row("method manual", Setting::InterfaceWlan0Method, text("manual"), true);
    row("method static", Setting::InterfaceEth0Method, text("static"), false);

    // The choices differ between interfaces, so a method accepted for one must not be assumed for
    // another.
    row("ppp method dhcp", Setting::InterfacePpp0Method, text("dhcp"), true);
    row("ppp method none", Setting::InterfacePpp0Method, text("none"), false);

    row("rat AUTO", Setting::InterfacePpp0Rat, text("AUTO"), true);
    row("rat 4G", Setting::InterfaceModemApnRat, text("4G"), true);
    row("rat 5G", Setting::InterfaceModemApnRat, text("5G"), false);

    row("wlan mode ap", Setting::InterfaceWlan0Mode, text("ap"), true);
    row("wlan mode station", Setting::InterfaceWlan0Mode, text("station"), false);

    row("log level", Setting::LogLevel, text("warning"), true);
    row("log level short", Setting::LogLevel, text("warn"), false);

    // -1 is the default of both outlets' meters and must stay valid. Together with the -2 row
    // above it marks the lower end.
    row("energy meter -1", Setting::Outlet1EnergyMeter, text("-1"), true);

    row("phases 3", Setting::Outlet1Phases, text("3"), true);
    row("phases 2", Setting::Outlet2Phases, text("2"), false);

    row("plc modem", Setting::Outlet2PlcModem, text("lumisil"), true);
    row("plc modem other", Setting::Outlet1PlcModem, text("other"), false);

    row("charge mode", Setting::Outlet1ChargeModePriority, text("iso15118"), true);
    row("charge mode upper", Setting::Outlet2ChargeModePriority, text("ISO15118"), false);

    // Blanks around an entry are dropped, in a text with commas as well as in a list, so the two
    // blanks before the second name do no harm.
    row("measurands one text", Setting::MeterValuesSampledData,
        text("Energy.Active.Import.Register,  Power.Active.Import"), true);
    row("measurands list", Setting::MeterValuesAlignedData,
        list({"Energy.Active.Import.Register", " Voltage "}), true);
    // The doubled blanks and the quotes belong to the message as it is logged, so the expected
    // text has to keep them.
    row("measurand not offered", Setting::MeterValuesSampledData, text("Power.Offered"), false,
        "validateValue Measurand  \"Power.Offered\"  is unknown.");
    row("measurand empty piece", Setting::MeterValuesSampledData,
        text("Energy.Active.Import.Register,"), false, "is unknown.");
    row("measurand case", Setting::MeterValuesAlignedData, list({"voltage"}), false, "is unknown.");
    // A wholly empty value is refused without a critical message, while an empty piece after a
    // comma is reported as an unknown measurand.
    row("measurands empty", Setting::MeterValuesSampledData, text(""), false);

    // Empty is valid here because a station may have no customization enabled. The other names are
    // checked against the built-in list of CustomizationCtrlSupported, as there is no manager.
    row("customizations empty", Setting::CustomizationCtrlEnabled, text(""), true);
    row("customizations empty list", Setting::CustomizationCtrlEnabled, list({}), true);
    row("customization supported", Setting::CustomizationCtrlEnabled,
        text("se.halvern.extendedauth"), true);
    row("customizations both", Setting::CustomizationCtrlEnabled,
        text("se.halvern.extendedauth, se.halvern.kn.fileops"), true);
    // Unlike an unknown measurand, an unknown customization is refused without a critical message.
    row("customization unknown", Setting::CustomizationCtrlEnabled, text("se.other.feature"),
        false);
    row("customization case", Setting::CustomizationCtrlEnabled, text("SE.halvern.extendedauth"),
        false);

    row("protocol NONE", Setting::Protocol, text("NONE"), true);
    // NONE in first place decides the verdict: its case is ignored and the entry after it is not
    // checked.
    row("protocol none first", Setting::Protocol, list({"None", "garbage"}), true);
    row("protocol OCPP16", Setting::Protocol, text("OCPP16"), true);
    // Blanks are trimmed and the case is ignored, in contrast to the fixed choices above.
    row("protocol ocpp16j spaced", Setting::Protocol, text(" ocpp16j "), true);
    // Both names are accepted alone, but a station can be given just one of them.
    row("protocol both", Setting::Protocol, list({"OCPP16", "OCPP16J"}), false);
    row("protocol with other", Setting::Protocol, list({"OCPP16", "OCPP20"}), false);
    // With no supported name at all the refusal is logged as critical. The row above has one
    // supported name among two and is refused without such a message.
    row("protocol other", Setting::Protocol, text("OCPP20"), false, "No supported protocols");
    row("protocol empty", Setting::Protocol, text(""), false);
}

void TestSettingValidation::validate()
{
    QFETCH(int, setting);
    QFETCH(QVariant, value);
    QFETCH(QString, critical);
    // The log has to exist before validateValue() runs, or the messages of the call would be
    // missed.
    MessageLog log;
    QTEST(validateValue(Setting(Setting::Type(setting)), value, nullptr), "valid");
    // Rows without an expected text must stay free of critical messages. Lower levels are allowed,
    // so a warning does not fail a row.
    if (critical.isEmpty()) {
        for (const MessageLog::Entry& entry : log.entries())
            QVERIFY2(entry.type != QtCriticalMsg, qPrintable(entry.text));
    } else {
        QVERIFY(log.contains(QtCriticalMsg, critical));
    }
}

void TestSettingValidation::oneVerdictForEveryDoor_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    // The rows come from a shared table and name their keys as text, so a change there changes
    // what is tested here.
    for (const SettingValueRow& row : settingValueRows())
        QTest::newRow(row.name) << row.key << row.value << row.accepted;
}

// The rule the doors share, on the outlets of the example station (32 A).
void TestSettingValidation::oneVerdictForEveryDoor()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const Setting setting(Setting::fromKey(key));
    // Guards against a misspelt key in the table. It would not be a key, validation would refuse
    // it, and a row that expects a refusal would pass for the wrong reason.
    QVERIFY(setting.isKey());
    // Gives both outlets a rating of 32 A and an empty QVariant for everything else, so any other
    // setting a rule asks for counts as not stored.
    const StoredSettingReader stored = [](Setting other) {
        return other.type() == Setting::Outlet1Fuse || other.type() == Setting::Outlet2Fuse
                   ? QVariant(QStringLiteral("32"))
                   : QVariant();
    };
    QTEST(validateValue(setting, value, nullptr, stored), "valid");
}

void TestSettingValidation::customizationsFollowTheManager()
{
    // Only passed through to the reader; validation never looks inside the manager.
    int managerStandIn = 0;
    auto* manager = reinterpret_cast<ConfigurationManager*>(&managerStandIn);
    QList<Setting> asked;
    // The reader offers "se.x.lb", which is not in the built-in list, so accepting it proves that
    // the list came from here. It records a setting only when the manager is the one passed in.
    setSettingReader([&](ConfigurationManager* from, Setting setting) {
        if (from == manager)
            asked.append(setting);
        return QVariant(QStringLiteral("se.halvern.extendedauth,se.halvern.kn.fileops,se.x.lb"));
    });
    const Setting enabled(Setting::CustomizationCtrlEnabled);
    QVERIFY(validateValue(enabled, QStringLiteral("se.x.lb"), manager));
    // Comparing the whole list checks that validation asked once, and for no other setting.
    QCOMPARE(asked, QList<Setting>{Setting(Setting::CustomizationCtrlSupported)});
    // The reader would answer this call too, whatever manager it got. The refusal shows that
    // without a manager validation keeps to the built-in list.
    QVERIFY(!validateValue(enabled, QStringLiteral("se.x.lb"), nullptr));
    // "se.x" is the start of a supported name. Whole names have to match, so a search within the
    // joined text would wrongly accept it.
    QVERIFY(!validateValue(enabled, QStringLiteral("se.x"), manager));
}

void TestSettingValidation::userLimitsWithinTheRating_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QVariant>("rating");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    // The rating itself is still allowed: 32 passes on 32 A and 33 does not.
    QTest::newRow("32 on 32 A") << int(Setting::Outlet1UserMaxAssignment) << QVariant("32") << "32"
                                << true;
    QTest::newRow("33 on 32 A") << int(Setting::Outlet1UserMaxAssignment) << QVariant("32") << "33"
                                << false;
    QTest::newRow("1000 on 32 A") << int(Setting::Outlet2UserMaxAssignment) << QVariant("32")
                                  << "1000" << false;
    // The lower limit is held to the rating as well, as a minimum of 20 A could not be met on 16
    // A.
    QTest::newRow("min 20 on 16 A")
        << int(Setting::Outlet2UserMinAssignment) << QVariant("16") << "20" << false;
    // An empty limit sets nothing, so there is nothing to compare with the rating.
    QTest::newRow("none on 16 A") << int(Setting::Outlet2UserMinAssignment) << QVariant("16") << ""
                                  << true;
    // A rating the station does not take is read as the default it runs on.
    QTest::newRow("20 on a refused rating")
        << int(Setting::Outlet1UserMaxAssignment) << QVariant("300") << "20" << false;
    // 300 lies outside the 6 to 63 A a fuse may have, so the default of 16 A applies. That is why
    // 16 passes here and 20 in the row above does not.
    QTest::newRow("16 on a refused rating")
        << int(Setting::Outlet1UserMaxAssignment) << QVariant("300") << "16" << true;
    // A reader that has no rating leads to the default of 16 A. That differs from having no reader
    // at all, where validate_data() accepts a limit up to 63.
    QTest::newRow("20 on no rating")
        << int(Setting::Outlet1UserMaxAssignment) << QVariant() << "20" << false;
}

void TestSettingValidation::userLimitsWithinTheRating()
{
    QFETCH(int, limit);
    QFETCH(QVariant, rating);
    QFETCH(QString, value);
    const Setting setting{Setting::Type(limit)};
    const bool first = limit == Setting::Outlet1UserMaxAssignment;
    // Picks the fuse of the outlet the limit belongs to. The readers answer for this fuse alone,
    // so a rule that looked at the other outlet would get no rating.
    const Setting fuse(first ? Setting::Outlet1Fuse : Setting::Outlet2Fuse);
    // From the stored files, as the web backend checks them.
    QList<Setting> read;
    const StoredSettingReader stored = [&](Setting other) {
        read.append(other);
        return other == fuse ? rating : QVariant();
    };
    QTEST(validateValue(setting, value, nullptr, stored), "valid");
    // The fuse must be read once and nothing else with it. An empty limit can be decided without
    // the rating, so no reads are demanded for it.
    if (!value.isEmpty())
        QCOMPARE(read, QList<Setting>{fuse});
    // From the manager, as the station checks them.
    int managerStandIn = 0;
    // The address just serves as a manager that is not null. Nothing may follow this pointer,
    // since it leads to an int.
    auto* manager = reinterpret_cast<ConfigurationManager*>(&managerStandIn);
    setSettingReader(
        [&](ConfigurationManager*, Setting other) { return other == fuse ? rating : QVariant(); });
    // The same row has to give the same verdict by this route, so the station and the web backend
    // cannot disagree about a limit.
    QTEST(validateValue(setting, value, manager), "valid");
}

void TestSettingValidation::nonKeys_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("logs");
    // 268 comes right after 267, the highest number with a default in tst_settingdefaults.cpp. It
    // is refused like the others but counts as an expected case, so nothing is logged.
    QTest::newRow("end of range") << 268 << false;
    QTest::newRow("invalid") << int(Setting::Invalid) << false;
    QTest::newRow("300") << 300 << true;
    // 55 lies inside the range of numbers but belongs to no key. It is logged just like 300, which
    // lies beyond the range.
    QTest::newRow("gap") << 55 << true;
}

void TestSettingValidation::nonKeys()
{
    QFETCH(int, number);
    QFETCH(bool, logs);
    MessageLog log;
    // The value "1" is acceptable to many keys, so the refusal comes from the number of the
    // setting and not from the value.
    QVERIFY(!validateValue(Setting(Setting::Type(number)), QStringLiteral("1"), nullptr));
    // The quotes in the message are empty because such a setting has no name to print.
    QCOMPARE(
        log.contains(QtCriticalMsg, QStringLiteral("validateValue Unimplemented handling of \"\"")),
        logs);
    // The quiet rows must log nothing at all, not even below the critical level.
    QCOMPARE(log.isEmpty(), !logs);
}

// Expands to a main() that runs the slots above with a QCoreApplication, so each of these test
// files builds into its own program.
QTEST_GUILESS_MAIN(TestSettingValidation)
#include "tst_settingvalidation.moc"
