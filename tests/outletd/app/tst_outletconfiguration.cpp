/*
 * Checks the settings reader and its helpers from outside: each test writes the station, platform
 * and environment files it needs through a shared fixture, builds a ConfigurationManager on them,
 * then compares the values it answers and the lines it logs. The files must be in place before the
 * manager is built, because it decides on the production-test mode and logs the outcome while it
 * is constructed. Where the log is opened matters too: before the manager to catch those start-up
 * lines, after it to see only what a single read logs.
 */
#include "configurationmanager.h"
#include "firmwareenvironmentutil.h"
#include "knutil.h"
#include "loggedlines.h"
#include "settingsfixture.h"

#include <QTest>

#include <memory>
#include <optional>

using Map = QMap<QString, QString>;

// The read-only settings reader: where each setting comes from, the path overrides, the
// production-test decision, the virtual settings and the platform environment map.
class TestConfigurationManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void valueByStorage_data();
    void valueByStorage();
    void storedFuseOutOfRange_data();
    void storedFuseOutOfRange();
    void notHandledVirtualSettings_data();
    void notHandledVirtualSettings();
    void productionTestMode_data();
    void productionTestMode();
    void pathOverrides_data();
    void pathOverrides();
    void environmentMapParsing_data();
    void environmentMapParsing();
    void missingEnvironmentMapRestartsItsService();
    void missingEnvironmentMapWithoutService();
    void firmwareVersion_data();
    void firmwareVersion();
    void valueBool_data();
    void valueBool();
    void perOutletAccessors();
    void loadBalancing_data();
    void loadBalancing();

private:
    // Optional so that init() can replace it between rows; it is empty until the first init().
    std::optional<SettingsFixture> m_files;
};

void TestConfigurationManager::init()
{
    // Qt Test calls init() before each test function and each data row, so no row sees files
    // written by another. emplace() destroys the old fixture before it builds the new one, so the
    // two are never alive together.
    m_files.emplace();
}

void TestConfigurationManager::valueByStorage_data()
{
    // The enumerator travels as an int and is turned back into a Setting::Type in the test.
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected");
    auto row = [](const char* name, Setting::Type type, const QVariant& expected) {
        QTest::newRow(name) << int(type) << expected;
    };
    // Values from a file are texts; defaults keep their type.
    row("station file", Setting::Fuse, "32");
    // QSettings reads a backslash in an INI key as a group separator, so 1\plc_modem under
    // [outlet] is the key outlet/1/plc_modem.
    row("station file, in a section", Setting::Outlet1PlcModem, "lumisil");
    row("station file, absent", Setting::ZeReady, 0);
    // QSettings splits an unquoted value at its commas and drops the blank after each, so the text
    // arrives as a list of two entries and not as one string.
    row("station file, unquoted commas", Setting::Availability,
        QStringList{"0.Operative", "1.Operative"});
    row("platform file", Setting::OutletSize, "1");
    // The platform file does hold fuse=63, but under [General]; that does not stand in for the
    // outlet's own fuse, so the default 16 comes back.
    row("platform file, absent", Setting::Outlet1Fuse, 16);
    // Each setting has exactly one source: the same key in the other file does not count.
    row("platform key in station file", Setting::ModbusBaudRate, 9600);
    row("environment map", Setting::HwRev, "B2");
    // The map has this key only with a blank in front of it, and keys are not trimmed, so the
    // lookup misses and 1234 is not found.
    row("environment map, absent", Setting::SerialNo, "N/A");
    // Compared with the registry's own count, so adding a setting does not break this row.
    row("virtual count", Setting::GetConfigurationMaxKeys, Setting::count());
    row("virtual profiles", Setting::SupportedFeatureProfiles,
        "Core, FirmwareManagement, LocalAuthListManagement, Reservation, SmartCharging, "
        "RemoteTrigger");
    // Both the map and the platform file name a vendor; Mapvendor wins over Inivendor. The model
    // in the next row is missing from the map, so there the platform file's Inimodel is used.
    row("vendor from the map first", Setting::ChargingStationVendor, "Mapvendor");
    row("model from platform file", Setting::ChargingStationModel, "Inimodel");
    row("model version never from platform file", Setting::ChargingStationModelVersion, "N/A");
    row("firmware version", Setting::FirmwareVersion, "2.4.1");
}

void TestConfigurationManager::valueByStorage()
{
    QFETCH(int, type);
    QFETCH(QVariant, expected);
    QVERIFY(m_files->writeVantrelIni("[General]\nfuse=32\navailability=0.Operative, 1.Operative\n"
                                     "[outlet]\n1\\plc_modem=lumisil\n"
                                     "[modbus]\nbaudrate=19200\n"));
    // The values here differ from those in the station file and the map, so an answer taken from
    // the wrong source shows up: a fuse of 63 instead of 32, or Inivendor instead of Mapvendor.
    QVERIFY(m_files->writePlatformIni("[General]\nfuse=63\n[outlet]\nsize=1\n"
                                      "[system]\nvendor=Inivendor\nmodel=Inimodel\n"
                                      "modelversion=Iniversion\n"));
    QVERIFY(m_files->writePlatformConf("hw_rev=B2\nvendor=Mapvendor\n serialno=1234\n"));
    QVERIFY(m_files->write(QStringLiteral("/etc/version"), "2.4.1\n"));
    ConfigurationManager configuration;
    // Confirms that both INI files were found; otherwise the rows that expect a default could pass
    // for the wrong reason.
    QVERIFY(!configuration.ptsMode());

    const SettingValue value = configuration.value(Setting(Setting::Type{type}));
    QCOMPARE(value.variant(), expected);
}

// The rating goes to the control unit's 8-bit field and bounds every offer: one outside what an
// AC outlet takes is logged and the default used, as the station controller reads it; 0 (never
// set) too.
void TestConfigurationManager::storedFuseOutOfRange_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("logged");
    QTest::newRow("32") << QByteArray("32") << QVariant("32") << false;
    QTest::newRow("63") << QByteArray("63") << QVariant("63") << false;
    QTest::newRow("0, never set") << QByteArray("0") << QVariant(16) << true;
    // The number 32 is in range, yet the text with a leading zero is refused: the stored form
    // counts, not just its numeric value.
    QTest::newRow("leading zero") << QByteArray("032") << QVariant(16) << true;
    // Cut down to 8 bits, 300 would become 44 and pass for a real rating, so it has to be refused
    // before it gets that far. In the same way -3 would become 253.
    QTest::newRow("300") << QByteArray("300") << QVariant(16) << true;
    // Just above the highest accepted rating, 63.
    QTest::newRow("64") << QByteArray("64") << QVariant(16) << true;
    QTest::newRow("5") << QByteArray("5") << QVariant(16) << true;
    QTest::newRow("-3") << QByteArray("-3") << QVariant(16) << true;
    QTest::newRow("banana") << QByteArray("banana") << QVariant(16) << true;
}

void TestConfigurationManager::storedFuseOutOfRange()
{
    QFETCH(QByteArray, stored);
    QFETCH(QVariant, expected);
    QFETCH(bool, logged);
    // Only the platform file is written, as the outlet's fuse is read from there. The text goes in
    // unquoted, just as the row gives it.
    QVERIFY(m_files->writePlatformIni("[outlet]\nsize=2\n2\\fuse=" + stored + "\n"));
    ConfigurationManager configuration;
    // Opened after the manager is built, so the start-up messages about the absent station file
    // stay out, and the complaint counted below must come from the read itself.
    LoggedLines log;
    QCOMPARE(configuration.value(Setting::Outlet2Fuse).variant(), expected);
    QCOMPARE(log.matching(QStringLiteral("\"outlet/2/fuse\" is not valid")).size(), logged ? 1 : 0);
}

void TestConfigurationManager::notHandledVirtualSettings_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("logged");
    // The expected lines are compared whole, with their trailing numbers and, further down, the
    // full signature of the logging method. Renaming that method, changing its parameters or
    // changing those numbers means changing these rows.
    QTest::newRow("virtual with a default")
        << int(Setting::ChargeProfileMaxStackLevel)
        << "<3>[config] Unhandled parameter! \"ocpp/ChargeProfileMaxStackLevel\" \"20\" 5";
    QTest::newRow("outside the registry")
        << int(Setting::Invalid) << "<3>[config] Unhandled parameter! \"\" \"\" 262";
    QTest::newRow("heartbeat") << int(Setting::HeartbeatInterval)
                               << "<4>[default] SettingValue "
                                  "ConfigurationManager::_readVirtualSetting(Setting) const "
                                  "Unimplemented code.";
    QTest::newRow("modem firmware") << int(Setting::ModemFirmware)
                                    << "<4>[default] SettingValue "
                                       "ConfigurationManager::_readVirtualSetting(Setting) const "
                                       "Unimplemented code.";
}

void TestConfigurationManager::notHandledVirtualSettings()
{
    QFETCH(int, type);
    QFETCH(QString, logged);
    QVERIFY(m_files->writeVantrelIni("[General]\nfuse=16\n"));
    QVERIFY(m_files->writePlatformIni("[General]\n"));
    // An empty map file still counts as present, so the manager has no cause to restart the
    // service that writes it.
    QVERIFY(m_files->writePlatformConf(""));
    ConfigurationManager configuration;
    LoggedLines log;
    const SettingValue value = configuration.value(Setting(Setting::Type{type}));
    // An unhandled setting gives an invalid value, which still converts quietly to false and 0.
    // The comparison of the whole log below shows that neither the conversions nor anything else
    // adds a second line.
    QVERIFY(!value.isValid());
    QCOMPARE(value.toBool(), false);
    QCOMPARE(value.toInt(), 0);
    QCOMPARE(log.lines(), QStringList{logged});
}

void TestConfigurationManager::productionTestMode_data()
{
    QTest::addColumn<bool>("station");
    QTest::addColumn<bool>("platform");
    QTest::newRow("both files") << true << true;
    QTest::newRow("no vantrel.ini") << false << true;
    QTest::newRow("no platform.ini") << true << false;
    QTest::newRow("neither") << false << false;
}

void TestConfigurationManager::productionTestMode()
{
    QFETCH(bool, station);
    QFETCH(bool, platform);
    // 25 and, below, 1 are chosen to differ from the defaults 16 and 2, so the checks at the end
    // can tell a value read from a file from a default.
    if (station)
        QVERIFY(m_files->writeVantrelIni("[General]\nfuse=25\n"));
    if (platform)
        QVERIFY(m_files->writePlatformIni("[outlet]\nsize=1\n"));
    // Written in every row, so that only the two INI files decide the outcome.
    QVERIFY(m_files->writePlatformConf(""));
    // Must come before the manager, which logs the success or failure line while it is being
    // built.
    LoggedLines log;
    ConfigurationManager configuration;
    // One missing INI file is enough for the production-test mode.
    const bool pts = !(station && platform);
    QCOMPARE(configuration.ptsMode(), pts);
    QCOMPARE(log.count(QStringLiteral("<7>[config] Configuration read successfully")), pts ? 0 : 1);
    QCOMPARE(log.count(QStringLiteral(
                 "<3>[config] !!! Could not read configuration, setting unit in PTS mode")),
             pts ? 1 : 0);
    // The reader keeps answering, with defaults where a file is missing.
    QCOMPARE(configuration.valueInt(Setting::Fuse), station ? 25 : 16);
    QCOMPARE(configuration.valueInt(Setting::OutletSize), platform ? 1 : 2);
}

void TestConfigurationManager::pathOverrides_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("overridden");
    // %1 stands for the fixture's root, which is known only when the test runs.
    QTest::addColumn<QString>("warning");
    QTest::newRow("vantrel.ini") << "VT_VANTRELCONFIG" << true << "";
    QTest::newRow("vantrel.ini, empty")
        << "VT_VANTRELCONFIG" << false
        << "<4>[config] _readVantrelIni Using hard-coded vantrel.ini path: "
           "\"%1/mnt/data/etc/vantrel.ini\"";
    QTest::newRow("platform.ini") << "VT_PLATFORMINI" << true << "";
    QTest::newRow("platform.ini, empty")
        << "VT_PLATFORMINI" << false
        << "<4>[config] _readPlatformIni Using hard-coded platform.ini path: "
           "\"%1/mnt/data/etc/platform.ini\"";
    QTest::newRow("platform.conf") << "VT_PLATFORMCONFIG" << true << "";
    // An empty override falls back to the default map as well, but no warning is expected for it.
    QTest::newRow("platform.conf, empty") << "VT_PLATFORMCONFIG" << false << "";
}

void TestConfigurationManager::pathOverrides()
{
    QFETCH(QString, variable);
    QFETCH(bool, overridden);
    QFETCH(QString, warning);
    // The default places say one thing, the override's files another.
    QVERIFY(m_files->writeVantrelIni("[General]\nfuse=10\n"));
    QVERIFY(m_files->writePlatformIni("[outlet]\nsize=1\n"));
    QVERIFY(m_files->writePlatformConf("hw_rev=default\n"));
    QVERIFY(m_files->write(QStringLiteral("/other/station.ini"), "[General]\nfuse=20\n"));
    QVERIFY(m_files->write(QStringLiteral("/other/board.ini"), "[outlet]\nsize=2\n"));
    QVERIFY(m_files->write(QStringLiteral("/other/board.conf"), "hw_rev=other\n"));
    const QHash<QString, QString> files{
        {QStringLiteral("VT_VANTRELCONFIG"), QStringLiteral("/other/station.ini")},
        {QStringLiteral("VT_PLATFORMINI"), QStringLiteral("/other/board.ini")},
        {QStringLiteral("VT_PLATFORMCONFIG"), QStringLiteral("/other/board.conf")},
    };
    // One variable is changed per row. In the rows without an override it is set to an empty text,
    // which has to lead to the default path just as if no path were given.
    qputenv(qPrintable(variable),
            overridden ? m_files->path(files.value(variable)).toLocal8Bit() : QByteArray());

    LoggedLines log;
    ConfigurationManager configuration;
    QVERIFY(!configuration.ptsMode());
    // Checks the one setting that lives in the redirected file. For the station file that is a
    // fuse of 20 from the override or 10 from the default place.
    if (variable == u"VT_VANTRELCONFIG")
        QCOMPARE(configuration.valueInt(Setting::Fuse), overridden ? 20 : 10);
    else if (variable == u"VT_PLATFORMINI")
        QCOMPARE(configuration.valueInt(Setting::OutletSize), overridden ? 2 : 1);
    else
        QCOMPARE(configuration.value(Setting::HwRev).toString(), overridden ? "other" : "default");
    const QString fallback =
        variable == u"VT_VANTRELCONFIG" ? "_readVantrelIni" : "_readPlatformIni";
    // Looks only for the reader of the file under test, so a fallback warning about the other INI
    // file does not matter. The map has no such warning to look for.
    if (warning.isEmpty() && variable != u"VT_PLATFORMCONFIG")
        QVERIFY(log.matching(fallback).isEmpty());
    if (!warning.isEmpty())
        QCOMPARE(log.count(warning.arg(m_files->root())), 1);
}

void TestConfigurationManager::environmentMapParsing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Map>("expected");
    QTest::newRow("plain") << QByteArray("vendor=Orvex\nmodel=Home\n")
                           << Map{{"vendor", "Orvex"}, {"model", "Home"}};
    // The line is split at every equals sign and only the first two parts are used, so 34 is lost.
    QTest::newRow("second equals sign ends the value")
        << QByteArray("serialno=12=34\n") << Map{{"serialno", "12"}};
    // Comments have no syntax of their own; this line is skipped merely because it has no equals
    // sign.
    QTest::newRow("line without equals sign")
        << QByteArray("# board\nhw_rev=C\n") << Map{{"hw_rev", "C"}};
    QTest::newRow("blanks kept") << QByteArray(" model = X \n") << Map{{" model ", " X "}};
    QTest::newRow("later line wins") << QByteArray("model=A\nmodel=B\n") << Map{{"model", "B"}};
    // An empty side does not drop a line: mfgdate gets an empty value, and orphan is stored under
    // an empty key.
    QTest::newRow("empty value and key")
        << QByteArray("mfgdate=\n=orphan\n") << Map{{"mfgdate", ""}, {"", "orphan"}};
    // The carriage return does not end up in the value, and a last line without a line end is
    // still read.
    QTest::newRow("no final line end, CRLF")
        << QByteArray("a=1\r\nb=2") << Map{{"a", "1"}, {"b", "2"}};
    QTest::newRow("empty") << QByteArray() << Map{};
}

void TestConfigurationManager::environmentMapParsing()
{
    QFETCH(QByteArray, content);
    QFETCH(Map, expected);
    QVERIFY(m_files->writePlatformConf(content));
    LoggedLines log;
    QCOMPARE(FirmwareEnvironmentUtil::environmentMap(), expected);
    // The whole log is compared, so reading the map may write just this one line, naming the path
    // it used, even for an empty file.
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral("<6>[default] static QMap<QString, QString> "
                                        "FirmwareEnvironmentUtil::environmentMap() \"%1\"")
                             .arg(m_files->path(QStringLiteral("/var/tmp/platform.conf")))});
}

void TestConfigurationManager::missingEnvironmentMapRestartsItsService()
{
    // Stands in for systemctl: notes its arguments and writes the map as the service would.
    QVERIFY(m_files->write(QStringLiteral("/bin/systemctl"),
                           "#!/bin/sh\n"
                           "echo \"$@\" > \"$VT_ROOT/systemctl.args\"\n"
                           "mkdir -p \"$VT_ROOT/var/tmp\"\n"
                           "echo vendor=Written > \"$VT_ROOT/var/tmp/platform.conf\"\n"));
    QFile::setPermissions(m_files->path(QStringLiteral("/bin/systemctl")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(m_files->writeVantrelIni("[General]\n"));
    QVERIFY(m_files->writePlatformIni("[General]\n"));

    // The map is absent at this point, and building the manager is what triggers the restart: the
    // arguments are checked before any setting is read.
    ConfigurationManager configuration;
    QFile arguments(m_files->path(QStringLiteral("/systemctl.args")));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    QCOMPARE(arguments.readAll(), QByteArray("restart platformcfg.service\n"));
    // This text exists only in the file the script wrote, so the map must have been read after the
    // service was restarted.
    QCOMPARE(configuration.value(Setting::ChargingStationVendor).toString(), "Written");
}

void TestConfigurationManager::missingEnvironmentMapWithoutService()
{
    QVERIFY(m_files->writeVantrelIni("[General]\n"));
    // Gives the vendor a second source, so the checks at the end cover both outcomes of a missing
    // map: the vendor comes from here, while the model, which is in neither place, becomes N/A.
    QVERIFY(m_files->writePlatformIni("[system]\nvendor=Inivendor\n"));
    LoggedLines log;
    ConfigurationManager configuration;
    // Not a reason for the production test.
    QVERIFY(!configuration.ptsMode());
    QCOMPARE(log.count(QStringLiteral("<3>[default] static QMap<QString, QString> "
                                      "FirmwareEnvironmentUtil::environmentMap() Failed to read "
                                      "platform.conf file")),
             1);
    QCOMPARE(configuration.value(Setting::SerialNo).toString(), "N/A");
    QCOMPARE(configuration.value(Setting::ChargingStationVendor).toString(), "Inivendor");
    QCOMPARE(configuration.value(Setting::ChargingStationModel).toString(), "N/A");
}

void TestConfigurationManager::firmwareVersion_data()
{
    // Optional, to tell an empty file from no file at all: the first gives an empty version, the
    // second N/A.
    QTest::addColumn<std::optional<QByteArray>>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << std::optional<QByteArray>("3.1.0\n") << "3.1.0";
    QTest::newRow("first line only") << std::optional<QByteArray>("3.1.0\nbuild 7\n") << "3.1.0";
    QTest::newRow("trimmed") << std::optional<QByteArray>("  3.1.0 \t\n") << "3.1.0";
    // The cut comes before the trimming: 19 bytes are the leading blank and 18 characters, so the
    // result ends at h. Trimming first would leave one character more.
    QTest::newRow("first 19 bytes")
        << std::optional<QByteArray>(" 1234567890abcdefghijklmn\n") << "1234567890abcdefgh";
    QTest::newRow("empty file") << std::optional<QByteArray>("") << "";
    QTest::newRow("missing") << std::optional<QByteArray>() << "N/A";
}

void TestConfigurationManager::firmwareVersion()
{
    QFETCH(std::optional<QByteArray>, content);
    QFETCH(QString, expected);
    if (content)
        QVERIFY(m_files->write(QStringLiteral("/etc/version"), *content));
    QCOMPARE(FirmwareEnvironmentUtil::firmwareVersion(), expected);
}

void TestConfigurationManager::valueBool_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    // Any text other than an empty one, 0 or false in any letter case counts as true, so even no
    // switches a setting on.
    QTest::newRow("no") << QByteArray("no") << true;
    QTest::newRow("on") << QByteArray("on") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void TestConfigurationManager::valueBool()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);
    QVERIFY(m_files->writeVantrelIni("[General]\nzeready=" + text + "\n"));
    QVERIFY(m_files->writePlatformIni("[General]\n"));
    QVERIFY(m_files->writePlatformConf(""));
    ConfigurationManager configuration;
    QCOMPARE(configuration.valueBool(Setting::ZeReady), expected);
}

void TestConfigurationManager::perOutletAccessors()
{
    QVERIFY(m_files->writeVantrelIni("[General]\nUtcOffset=-120\n"
                                     "[outlet]\n2\\plc_modem=insys\n2\\evse_id=SE*ORV*E2\n"
                                     "2\\charge_mode_priority=iso15118\n"));
    // Only outlet 2 is given settings, so the same four accessors show the defaults for outlet 1
    // and the stored values for outlet 2.
    QVERIFY(m_files->writePlatformIni("[outlet]\n2\\plc_capable=1\n"));
    QVERIFY(m_files->writePlatformConf(""));
    ConfigurationManager configuration;
    QCOMPARE(configuration.utcOffset(), -120);

    QCOMPARE(configuration.plcCapable(1), false);
    QCOMPARE(configuration.plcModem(1), "none");
    QCOMPARE(configuration.chargeModePriority(1), "only_basic");
    QCOMPARE(configuration.evseId(1), "ZZ000E1");
    QCOMPARE(configuration.plcCapable(2), true);
    QCOMPARE(configuration.plcModem(2), "insys");
    QCOMPARE(configuration.chargeModePriority(2), "iso15118");
    QCOMPARE(configuration.evseId(2), "SE*ORV*E2");

    // A port without settings of its own reads as false and empty.
    LoggedLines log;
    QCOMPARE(configuration.plcCapable(3), false);
    QCOMPARE(configuration.evseId(0), QString());
    // One line for each of the two reads above: port 3 lies past the last outlet and port 0 before
    // the first.
    QCOMPARE(log.matching(QStringLiteral("<3>[config] Unhandled parameter!")).size(), 2);
}

void TestConfigurationManager::loadBalancing_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("kirnetFile");
    QTest::addColumn<bool>("kirnet");
    QTest::addColumn<bool>("homeModbusMeter");
    QTest::newRow("full, with kirnet.ini")
        << QByteArray("localcontroller=1") << true << true << false;
    QTest::newRow("full, no kirnet.ini")
        << QByteArray("localcontroller=1") << false << false << false;
    // The file alone does not enable kirnet; it also takes localcontroller=1, as the first two
    // rows show.
    QTest::newRow("home, with kirnet.ini")
        << QByteArray("localcontroller=2") << true << false << true;
    // Still home balancing, but this meter type is not read over Modbus, so both answers are
    // false.
    QTest::newRow("home, air meter")
        << QByteArray("localcontroller=2\nKNHomeMeterType=KNAir") << false << false << false;
    QTest::newRow("local") << QByteArray("localcontroller=0") << true << false << false;
    // An unknown mode behaves like 0 and turns neither feature on.
    QTest::newRow("out of range") << QByteArray("localcontroller=7") << true << false << false;
}

void TestConfigurationManager::loadBalancing()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, kirnetFile);
    QFETCH(bool, kirnet);
    QFETCH(bool, homeModbusMeter);
    QVERIFY(m_files->writeVantrelIni("[General]\n" + settings + "\n"));
    QVERIFY(m_files->writePlatformIni("[General]\n"));
    QVERIFY(m_files->writePlatformConf(""));
    if (kirnetFile)
        QVERIFY(m_files->writeKirnetIni());
    ConfigurationManager configuration;
    QCOMPARE(KnUtil::isKirnetEnabled(configuration), kirnet);
    QCOMPARE(KnUtil::homeUsesModbusMeter(configuration), homeModbusMeter);

    // Opened only now, so nothing logged by the manager's start or by the KnUtil calls is counted.
    LoggedLines log;
    // No row configures a meter, so both lists are empty in each mode; what tells the modes apart
    // is the log line checked below.
    QVERIFY(configuration.requiredModbusMeters().isEmpty());
    QVERIFY(configuration.requiredTCPModbusMeters().isEmpty());
    // Only a load-balancing controller looks for feedback meters.
    QCOMPARE(log.count(QStringLiteral("<7>[config] requiredModbusMeters 0 required feedback "
                                      "modbus meters")),
             kirnet ? 1 : 0);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestConfigurationManager)
#include "tst_outletconfiguration.moc"
