/*
 * Checks the default values of the station's settings and the identity derived from its serial
 * number. Two tables compare defaults with expected values, one by groups of key numbers that
 * share a value and one key by key. A sweep over Setting::all() then covers what both tables leave
 * open, such as the form of the endpoint and the nameservers. Another sweep sends the defaults of
 * stored keys through validateValue(), directly and after a round trip through an INI file. The
 * last tests call chargeBoxIdentityFrom() with and without a serial number.
 */
#include "keyranges.h"
#include "platformenvironment.h"
#include "setting.h"
#include "settingvalidation.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs the private slots as tests and pairs them by name: a slot ending in _data fills the
// rows for the slot without that ending. Renaming one of a pair means renaming both.
class TestSettingDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commonDefaults_data();
    void commonDefaults();
    void keyDefaults_data();
    void keyDefaults();
    void everyKeyHasADefault();
    void storedDefaultsReadBackValid_data();
    void storedDefaultsReadBackValid();
    void chargeBoxIdentityFromSerial_data();
    void chargeBoxIdentityFromSerial();
    void chargeBoxIdentityWithoutSerial();
};

// A row holds many keys as one text, with ranges such as 47-50, which commonDefaults() expands
// through keyRanges(). A key whose default changes has to leave its group here and usually gets a
// row of its own in keyDefaults_data().
void TestSettingDefaults::commonDefaults_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QVariant>("value");
    // The pieces join into a single text, so the comma and blank at the end of a piece must stay:
    // without them 91 and 92 would run together as 9192.
    QTest::newRow("0") << "3, 9, 25, 26, 29, 31, 33, 40, 41, 47-50, 53, 54, 56-58, 75, 76, 88, 91, "
                          "92, 94, 97, 98, 101, 104, 105, 107, 110, 111, 120-124, 128, 130, "
                          "133-137, 139, 145, 153-155, 162, 172, 181, 182, 188, 189, 199, 202, "
                          "204-210, 213, 214, 217, 218, 224-227, 229, 230, 233, 236, 243, 244, "
                          "252, 255, 266"
                       << QVariant(0);
    QTest::newRow("1") << "0, 1, 5, 16, 17, 28, 38, 67, 70, 93, 106, 125, 127, 146, 147, 156, "
                          "166, 215, 216, 239-241, 258-260"
                       << QVariant(1);
    // Every secret but the energy hub's password is among them: none has a built-in value.
    QTest::newRow("empty text")
        << "2, 11, 30, 32, 44, 59-62, 64, 68, 69, 72, 73, 78, 80, 89, 90, 99, 100, 102, 103, "
           "112, 113, 118, 140, 142-144, 149, 158, 160, 163-165, 168, 170, 173-175, 177, 178, "
           "180, 183-186, 191, 192, 195-198, 200, 211, 212, 264"
        << QVariant(QString());
    // This is a real text and not an empty one, so a caller that tests for isEmpty() will take
    // these keys as set.
    QTest::newRow("N/A") << "77, 81-83, 95, 96, 108, 109, 114, 201, 219-223, 231, 263"
                         << QVariant(QStringLiteral("N/A"));
}

void TestSettingDefaults::commonDefaults()
{
    QFETCH(QString, keys);
    QFETCH(QVariant, value);
    for (const int key : keyRanges(keys)) {
        // The cast turns the plain number into a key without any check, so the numbers in the
        // table have to follow the enum when it changes.
        const QVariant actual = Setting::defaultValue(Setting::Type(key));
        // The types are compared first because QVariant can call values of different numeric types
        // equal, such as int 1 and double 1.0. A null QString equals an empty one, so the "empty
        // text" row takes either. The first mismatch ends the row, and its message names the key.
        QVERIFY2(actual.typeId() == value.typeId() && actual == value,
                 qPrintable(Setting::keyName(Setting::Type(key))));
    }
}

// The number picks the key. The row name is just a label for the test output and is not compared
// with keyName().
void TestSettingDefaults::keyDefaults_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QVariant>("value");
    // Qt Test matches the type of streamed data against the column, so a text has to be wrapped in
    // a QVariant before it can go into the "value" column.
    const auto text = [](const char* value) {
        return QVariant(QString::fromLatin1(value));
    };
    QTest::newRow("AuthCacheLifeTime") << 4 << QVariant(2592000);
    QTest::newRow("ChargeProfileMaxStackLevel") << 6 << QVariant(20);
    QTest::newRow("ChargingScheduleAllowedChargingRateUnit") << 7 << text("Current");
    QTest::newRow("ChargingScheduleMaxPeriods") << 8 << QVariant(100);
    QTest::newRow("ConnectionTimeOut") << 10 << QVariant(180);
    QTest::newRow("HeartbeatInterval") << 12 << QVariant(240);
    // The default describes the value in words, so reading it with toInt() gives 0. The integer
    // rule in validateValue() refuses this text too.
    QTest::newRow("GetConfigurationMaxKeys is a text") << 13 << text("number of parameters");
    QTest::newRow("LightIntensity") << 14 << QVariant(100);
    QTest::newRow("LocalAuthListMaxLength") << 15 << QVariant(10000);
    QTest::newRow("MaxChargingProfilesInstalled") << 18 << QVariant(80);
    QTest::newRow("MaxEnergyOnInvalidId") << 19 << QVariant(100000);
    QTest::newRow("MeterValuesAlignedData") << 20 << text("Energy.Active.Import.Register");
    QTest::newRow("MeterValuesSampledData") << 21 << text("Energy.Active.Import.Register");
    QTest::newRow("MeterValueSampleInterval") << 22 << QVariant(240);
    QTest::newRow("MinimumStatusDuration") << 23 << QVariant(2);
    QTest::newRow("outlet/size") << 24 << QVariant(2);
    QTest::newRow("SendLocalListMaxLength") << 27 << QVariant(500);
    QTest::newRow("SupportedFeatureProfiles")
        << 34
        << text("Core, FirmwareManagement, LocalAuthListManagement, Reservation, SmartCharging, "
                "RemoteTrigger");
    QTest::newRow("SupportedFileTransferProtocols") << 35 << text("FTP, FTPS, SFTP");
    QTest::newRow("TransactionMessageAttempts") << 36 << QVariant(9999);
    QTest::newRow("TransactionMessageRetryInterval") << 37 << QVariant(300);
    QTest::newRow("WebSocketPingInterval") << 39 << QVariant(30);
    // There is no blank after this comma, unlike in the lists for keys 34, 35 and 71. The
    // comparison is exact, so adding one here fails the row.
    QTest::newRow("CustomizationCtrlSupported")
        << 45 << text("se.halvern.extendedauth,se.halvern.kn.fileops");
    QTest::newRow("DelayedChargingRandomRange") << 46 << QVariant(30);
    QTest::newRow("fuse") << 51 << QVariant(16);
    QTest::newRow("PhaseRotation") << 52 << text("RST");
    QTest::newRow("WebPaymentsValidityTime") << 63 << QVariant(30);
    QTest::newRow("WebPaymentsLength") << 65 << QVariant(8);
    QTest::newRow("WebPaymentsQRCodeQuality") << 66 << text("High");
    QTest::newRow("SupportedLanguages") << 71 << text("sv, en, de, fr");
    QTest::newRow("PublicKeyWithSignedMeterValue") << 74 << text("Never");
    QTest::newRow("KirnetControllerSecurity") << 79 << text("none");
    QTest::newRow("KNHomeMeterType") << 84 << text("modbus");
    QTest::newRow("onlinetimeout") << 86 << QVariant(1440);
    QTest::newRow("availability") << 87 << text("0.Operative, 1.Operative, 2.Operative");
    QTest::newRow("pingreboot/retries") << 115 << QVariant(3);
    QTest::newRow("pingreboot/timeout") << 117 << QVariant(15);
    QTest::newRow("protocol") << 119 << text("NONE");
    QTest::newRow("resetresumetransactiontimeout") << 126 << QVariant(360);
    QTest::newRow("sshPort") << 129 << QVariant(22);
    QTest::newRow("TimeSource") << 131 << text("heartbeat, ntp");
    QTest::newRow("TransmitSecurityEvents") << 132 << text("none");
    QTest::newRow("max_display_brightness") << 138 << QVariant(4);
    QTest::newRow("MqttPort") << 141 << QVariant(1883);
    QTest::newRow("UpdateInterval") << 148 << QVariant(10);
    QTest::newRow("wan") << 152 << text("eth0");
    QTest::newRow("eth0 duplex") << 157 << text("full");
    QTest::newRow("eth1 duplex") << 167 << text("full");
    QTest::newRow("eth0 method") << 159 << text("dhcp");
    QTest::newRow("eth1 method") << 169 << text("dhcp");
    QTest::newRow("ppp0 method") << 176 << text("dhcp");
    QTest::newRow("wlan0 method") << 193 << text("dhcp");
    QTest::newRow("eth0 speed") << 161 << QVariant(100);
    QTest::newRow("eth1 speed") << 171 << QVariant(100);
    QTest::newRow("ppp0 rat") << 179 << text("3G");
    QTest::newRow("modem rat") << 187 << text("auto");
    // A bool false would fail the type comparison in keyDefaults(). Code that reads this default
    // has to compare or convert the text, since a text that is not empty is no sign of "on".
    QTest::newRow("wlan0 enable is a text") << 190 << text("false");
    QTest::newRow("wlan0 mode") << 194 << text("client");
    QTest::newRow("LogLevel") << 203 << text("info");
    QTest::newRow("mcu_version") << 228 << QVariant(2);
    QTest::newRow("outlet 1 connector") << 232 << QVariant(2);
    QTest::newRow("outlet 2 connector") << 251 << QVariant(2);
    QTest::newRow("outlet 1 connector rotation") << 234 << text("RST");
    QTest::newRow("outlet 1 evse rotation") << 235 << text("RST");
    QTest::newRow("outlet 2 connector rotation") << 253 << text("RST");
    QTest::newRow("outlet 2 evse rotation") << 254 << text("RST");
    // The outlet meter rule accepts -1 and refuses -2, so this default sits right at the edge of
    // what may be stored.
    QTest::newRow("outlet 1 energymeter") << 237 << QVariant(-1);
    QTest::newRow("outlet 2 energymeter") << 256 << QVariant(-1);
    // The user limit tests in tst_settingvalidation.cpp rest on this 16: with a refused or absent
    // rating they accept a limit of 16 and refuse 20. Changing the default means changing those
    // rows as well.
    QTest::newRow("outlet 1 fuse") << 238 << QVariant(16);
    QTest::newRow("outlet 2 fuse") << 257 << QVariant(16);
    QTest::newRow("outlet 1 energy_div") << 242 << QVariant(1000);
    QTest::newRow("outlet 2 energy_div") << 261 << QVariant(1000);
    QTest::newRow("outlet 1 plc_modem") << 245 << text("none");
    QTest::newRow("outlet 2 plc_modem") << 246 << text("none");
    QTest::newRow("outlet 1 evse_id") << 247 << text("ZZ000E1");
    QTest::newRow("outlet 2 evse_id") << 248 << text("ZZ000E2");
    QTest::newRow("outlet 1 charge_mode_priority") << 249 << text("only_basic");
    QTest::newRow("outlet 2 charge_mode_priority") << 250 << text("only_basic");
    QTest::newRow("rfid_format is a text") << 262 << text("true");
    QTest::newRow("baudrate") << 265 << QVariant(9600);
    QTest::newRow("energy hub password") << 267 << text("Kp4vRw8nQz2tYb");
}

void TestSettingDefaults::keyDefaults()
{
    QFETCH(int, setting);
    QFETCH(QVariant, value);
    const QVariant actual = Setting::defaultValue(Setting::Type(setting));
    // Comparing the types first makes a mismatch such as int 22 against the text "22" show up as a
    // type error and not as two values that print alike.
    QCOMPARE(actual.typeId(), value.typeId());
    QCOMPARE(actual, value);
}

// Going through Setting::all() covers a newly added key even before it gets a row in the tables
// above.
void TestSettingDefaults::everyKeyHasADefault()
{
    // Lists have texts as defaults, never list values; the open choices keep their form.
    for (const Setting setting : Setting::all()) {
        // The identity depends on the station's serial number, so it has no fixed default to check
        // here. The chargeBoxIdentity tests below cover how it is built.
        if (setting.type() == Setting::ChargeBoxIdentity)
            continue;
        const QVariant value = setting.defaultValue();
        QVERIFY2(value.typeId() == QMetaType::Int || value.typeId() == QMetaType::QString,
                 qPrintable(setting.keyName()));
        // The check above lets an int pass for any kind of key. This one narrows it for lists,
        // whose default must be a text that can be split into entries.
        if (setting.valueKind() == Setting::ListKind)
            QCOMPARE(value.typeId(), QMetaType::QString);
    }
    // Just the scheme and the path are fixed, so the host between them can change without touching
    // this test. Both comparisons are case-sensitive.
    const QString endpoint = Setting::defaultValue(Setting::Endpoint).toString();
    QVERIFY(endpoint.startsWith(QLatin1String("wss://")));
    QVERIFY(endpoint.endsWith(QLatin1String("/Ocpp/websocket")));
    // This checks for the form of four dotted numbers and leaves the addresses themselves open.
    const QRegularExpression ipv4(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    const QString first = Setting::defaultValue(Setting::Nameserver).toString();
    const QString second = Setting::defaultValue(Setting::Nameserver2).toString();
    QVERIFY(ipv4.match(first).hasMatch());
    QVERIFY(ipv4.match(second).hasMatch());
    // A second nameserver equal to the first would be no help when the first does not answer.
    QVERIFY(first != second);
    // The ping target follows the first nameserver, so the two defaults have to be changed
    // together.
    QCOMPARE(Setting::defaultValue(Setting::PingRebootServer).toString(), first);
    QVERIFY(!Setting::defaultValue(Setting::NtpServerUri).toString().isEmpty());
}

// A station nobody changed stores its defaults and must take them at every later start: as the
// value itself, and as a settings file gives it back (a list of entries, or one text).
void TestSettingDefaults::storedDefaultsReadBackValid_data()
{
    QTest::addColumn<int>("setting");
    for (const Setting setting : Setting::all()) {
        // Keys with any other storage are not covered here, so their defaults need not pass
        // validateValue(). A new kind of storage that keeps values has to be added to this
        // condition.
        const bool stored = setting.storage() == Setting::Main ||
                            setting.storage() == Setting::Platform ||
                            setting.storage() == Setting::WriteOnly;
        if (stored && !setting.isDeprecated() && setting.type() != Setting::ChargeBoxIdentity)
            QTest::newRow(qPrintable(setting.keyName())) << int(setting.type());
    }
}

void TestSettingDefaults::storedDefaultsReadBackValid()
{
    QFETCH(int, setting);
    const Setting key{Setting::Type(setting)};
    const QVariant value = key.defaultValue();
    // The null manager keeps the test independent of a running configuration, so the verdict rests
    // on the built-in rules.
    QVERIFY(validateValue(key, value, nullptr));

    // Each row gets a fresh folder, which is removed at the end of the row, so no value from an
    // earlier key can be read back.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.ini"));
    {
        // The inner scope matters: destroying this object writes the entries to disk before the
        // path is opened again for reading.
        QSettings file(path, QSettings::IniFormat);
        // The "text/" and "list/" groups keep both forms of one key apart. Splitting "sv, en, de,
        // fr" gives four entries, while an empty default gives a list with one empty entry and not
        // an empty list.
        file.setValue(QStringLiteral("text/") + key.keyName(), value);
        if (key.valueKind() == Setting::ListKind)
            file.setValue(QStringLiteral("list/") + key.keyName(),
                          value.toString().split(QStringLiteral(", ")));
    }
    const QSettings file(path, QSettings::IniFormat);
    QVERIFY(validateValue(key, file.value(QStringLiteral("text/") + key.keyName()), nullptr));
    if (key.valueKind() == Setting::ListKind)
        QVERIFY(validateValue(key, file.value(QStringLiteral("list/") + key.keyName()), nullptr));
}

// A serial number that is present is used as it stands except for its colons, which become
// hyphens.
void TestSettingDefaults::chargeBoxIdentityFromSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("identity");
    QTest::newRow("hardware address") << "00:1a:2b:3c:4d:5e"
                                      << "00-1a-2b-3c-4d-5e";
    QTest::newRow("no colons") << "SN12345"
                               << "SN12345";
    // An empty serial number still counts as present and gives an empty identity. Only a missing
    // entry leads to the generated one that chargeBoxIdentityWithoutSerial() checks.
    QTest::newRow("empty serial") << ""
                                  << "";
}

void TestSettingDefaults::chargeBoxIdentityFromSerial()
{
    QFETCH(QString, serial);
    QTEST(chargeBoxIdentityFrom({{QStringLiteral("serialno"), serial}}), "identity");
}

void TestSettingDefaults::chargeBoxIdentityWithoutSerial()
{
    // Expects lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, without the braces
    // QUuid::toString() adds by default.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // The name ends in a blank, so this map has an entry but no "serialno". It shows that names
    // are matched exactly and not trimmed.
    const QMap<QString, QString> withoutSerial{{QStringLiteral("serialno "), QStringLiteral("x")}};
    const QString first = chargeBoxIdentityFrom(withoutSerial);
    const QString second = chargeBoxIdentityFrom({});
    QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(uuid.match(second).hasMatch(), qPrintable(second));
    // Two calls give two identities, so a caller that needs a lasting one has to keep the first
    // result and not call again.
    QVERIFY(first != second);
}

QTEST_GUILESS_MAIN(TestSettingDefaults)
#include "tst_settingdefaults.moc"
