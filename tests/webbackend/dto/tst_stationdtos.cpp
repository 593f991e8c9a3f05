#include "configdtos.h"
#include "energydtos.h"
#include "platformdtos.h"
#include "statusdtos.h"

#include "webtestsupport.h"

#include <QDir>
#include <QtTest>

#include <functional>

using Golden = std::function<QByteArray()>;
Q_DECLARE_METATYPE(Golden)

namespace {

template <typename X> QByteArray empty()
{
    return dto::toJson(X::createShared());
}

} // namespace

class TestStationDtos : public QObject {
    Q_OBJECT
private slots:
    void golden_data();
    void golden();
    void outletStates_data();
    void outletStates();
    void meterInfo_data();
    void meterInfo();
    void outletPath();
    void profiles_data();
    void profiles();
    void applyProfile();
    void model_data();
    void model();
};

void TestStationDtos::golden_data()
{
    QTest::addColumn<Golden>("write");
    QTest::addColumn<QByteArray>("json");
    auto row = [](const char* name, Golden write, const char* json) {
        QTest::newRow(name) << write << QByteArray(json);
    };
    // Every class of the status, energy, configuration and platform objects, with its nulls.
    row("LoginDto", empty<LoginDto>, R"({"username":null,"password":null})");
    row("IsAliveDto", empty<IsAliveDto>, R"({"status":null,"securityStatus":null})");
    row("FirmwareDto", empty<FirmwareDto>, R"({"version":null,"build":null})");
    row("SerialNoDto", empty<SerialNoDto>, R"({"serialno":null})");
    row("SecurityStatusDto", empty<SecurityStatusDto>, R"({"securityStatus":null})");
    row("ClearSecurityStatusDto", empty<ClearSecurityStatusDto>, R"({"done":null})");
    row(
        "HasBackendConnectionDto",
        [] {
            auto object = HasBackendConnectionDto::createShared();
            object->backendconn = 1;
            return dto::toJson(object);
        },
        R"({"backendconn":1})");
    row("OutletStatesDto", empty<OutletStatesDto>,
        R"({"outletmodes":null,"outletstates":null,"outletassignments":null})");
    row(
        "RfidStatusDto", [] { return dto::toJson(dto::makeRfidStatus(0, [](int) { return 0; })); },
        R"({"nrreaders":0,"readerstatus":[]})");
    row(
        "RfidStatusDto codes",
        [] { return dto::toJson(dto::makeRfidStatus(3, [](int reader) { return reader - 1; })); },
        R"({"nrreaders":3,"readerstatus":["OK","ERROR","Not attached / configured."]})");
    row(
        "ModbusMeterInfoDto",
        [] {
            return dto::toJson(dto::makeModbusMeter("Meter", "modbus/rtu0/81", {1.5, NAN, 0},
                                                    {230.5, 231, 229}, 1200, 20000001.0));
        },
        R"({"info":"Meter","channel":"rtu0","address":"81","currents":[1.5,"nan",0],)"
        R"("voltages":[230.5,231,229],"power":1200,"totenergy":20000001})");
    row("ModbusInfoDto", empty<ModbusInfoDto>, R"({"status":null,"modbusmeters":null})");
    row("OcuInfoDto", empty<OcuInfoDto>,
        R"({"state":null,"state_v":null,"assignment":null,"evmac":null})");
    row("UnitsDto", empty<UnitsDto>,
        R"({"voltage":null,"current":null,"power":null,"energy":null})");
    row("LineInfoDto", empty<LineInfoDto>, R"({"voltage":null,"current":null})");
    row("MeterInfoDto", empty<MeterInfoDto>,
        R"({"info":null,"path":null,"units":null,"lines":null,"power":null,"totalenergy":null,)"
        R"("status":null})");
    row("OutletInfoDto", empty<OutletInfoDto>, R"({"outlet":null,"meterinfo":null})");
    row(
        "PublicKeyDto",
        [] {
            auto object = PublicKeyDto::createShared();
            object->outlet = 2.0f;
            object->publicKey = "04AB";
            return dto::toJson(object);
        },
        R"({"outlet":2,"publicKey":"04AB"})");
    row(
        "outlet map in order",
        [] {
            std::map<int, dto::Object<OutletInfoDto>> outlets;
            outlets[2] = OutletInfoDto::createShared();
            outlets[1] = OutletInfoDto::createShared();
            return dto::toJson(dto::outletEnergy(outlets));
        },
        R"({"1":{"outlet":null,"meterinfo":null},"2":{"outlet":null,"meterinfo":null}})");
    row("CfgProfileDto", empty<CfgProfileDto>,
        R"({"name":null,"file":null,"code":null,"profile":null})");
    row("CfgProfileListDto", empty<CfgProfileListDto>, R"({"company":null,"profiles":null})");
    row("GetCfgProfilesDto", empty<GetCfgProfilesDto>,
        R"({"status":null,"company":null,"profiles":null})");
    row("MinMaxDto", empty<MinMaxDto>, R"({"min":null,"max":null})");
    row(
        "UserLimitsDto",
        [] {
            auto object = UserLimitsDto::createShared();
            object->outlet1 = MinMaxDto::createShared();
            object->outlet1->min = QString("6");
            object->outlet1->max = QString("32");
            return dto::toJson(object);
        },
        R"({"outlet1":{"min":"6","max":"32"},"outlet2":null})");
    row("PersistentLoggingDto", empty<PersistentLoggingDto>, R"({"persistentlogging":null})");
    row("PortDto", empty<PortDto>, R"({"port":null})");
    row("VendorListDto", empty<VendorListDto>, R"({"vendors":null})");
    row("VendorModelListDto", empty<VendorModelListDto>, R"({"models":null})");
    row("VendorDto", empty<VendorDto>, R"({"vendor":null})");
    row("ModelDto", empty<ModelDto>, R"({"model":null})");
    row("SetVendorDto", empty<SetVendorDto>, R"({"vendor":null,"status":null})");
    row("SetModelDto", empty<SetModelDto>, R"({"model":null,"status":null})");
    row("SetSerialNoDto", empty<SetSerialNoDto>, R"({"serialno":null,"status":null})");
    row("SetMfgDateDto", empty<SetMfgDateDto>, R"({"mfgdate":null,"status":null})");
    row("ImageTypeDto", empty<ImageTypeDto>, R"({"imagetype":null})");
    row("DevImageTextDto", empty<DevImageTextDto>, R"({"header":null,"text":null})");
}

void TestStationDtos::golden()
{
    QFETCH(Golden, write);
    QFETCH(QByteArray, json);
    QCOMPARE(write(), json);
}

void TestStationDtos::outletStates_data()
{
    QTest::addColumn<int>("outlets");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("none") << 0
                          << QByteArray(
                                 R"({"outletmodes":["N/A","N/A"],"outletstates":["N/A","N/A"],)"
                                 R"("outletassignments":[0,0]})");
    QTest::newRow("one") << 1
                         << QByteArray(
                                R"({"outletmodes":["Mode1","N/A"],"outletstates":["State1","N/A"],)"
                                R"("outletassignments":[16,0]})");
    QTest::newRow("two") << 2
                         << QByteArray(
                                R"({"outletmodes":["Mode1","Mode2"],"outletstates":["State1",)"
                                R"("State2"],"outletassignments":[16,32]})");
    QTest::newRow("three: the first two") << 3
                                          << QByteArray(R"({"outletmodes":["Mode1","Mode2"],)"
                                                        R"("outletstates":["State1","State2"],)"
                                                        R"("outletassignments":[16,32]})");
}

void TestStationDtos::outletStates()
{
    QFETCH(int, outlets);
    QFETCH(QByteArray, json);
    const auto states = dto::makeOutletStates(outlets, [](int outlet) {
        return dto::OutletReading{QStringLiteral("Mode%1").arg(outlet),
                                  QStringLiteral("State%1").arg(outlet), 16 * outlet};
    });
    QCOMPARE(dto::toJson(states), json);
}

void TestStationDtos::meterInfo_data()
{
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QByteArray>("json");
    const QByteArray units = R"("units":{"voltage":"V","current":"A","power":"W","energy":"Wh"})";
    QTest::newRow("full")
        << QVariantMap{{"info", "M1"},         {"path", "p"},       {"status", "ok"},
                       {"total_energy", 12.5}, {"power", 3680.5},   {"voltage1", 230.0},
                       {"current1", 16.0},     {"voltage2", 231.0}, {"current2", 15.5},
                       {"voltage3", 229.0},    {"current3", 0.1}}
        << R"({"info":"M1","path":"p",)" + units +
               R"(,"lines":{"L1":{"voltage":230,"current":16},"L2":{"voltage":231,"current":15.5},)"
               R"("L3":{"voltage":229,"current":0.1}},"power":3680.5,"totalenergy":12500,"status":"ok"})";
    QTest::newRow("missing keys: 0, no path or status")
        << QVariantMap{}
        << R"({"info":"","path":null,)" + units +
               R"(,"lines":{"L1":{"voltage":0,"current":0},"L2":{"voltage":0,"current":0},)"
               R"("L3":{"voltage":0,"current":0}},"power":0,"totalenergy":0,"status":null})";
    QTest::newRow("not numbers")
        << QVariantMap{{"power", double(NAN)}, {"total_energy", "x"}, {"voltage1", double(NAN)}}
        << R"({"info":"","path":null,)" + units +
               R"(,"lines":{"L1":{"voltage":"nan","current":0},"L2":{"voltage":0,)"
               R"("current":0},"L3":{"voltage":0,"current":0}},"power":"nan",)"
               R"("totalenergy":"nan","status":null})";
    QTest::newRow("large total exact")
        << QVariantMap{{"total_energy", 20000.001}}
        << R"({"info":"","path":null,)" + units +
               R"(,"lines":{"L1":{"voltage":0,"current":0},"L2":{"voltage":0,)"
               R"("current":0},"L3":{"voltage":0,"current":0}},"power":0,)"
               R"("totalenergy":20000001,"status":null})";
}

void TestStationDtos::meterInfo()
{
    QFETCH(QVariantMap, values);
    QFETCH(QByteArray, json);
    QCOMPARE(dto::toJson(dto::fillMeterInfo(values)), json);
}

void TestStationDtos::outletPath()
{
    const QStringList paths{"modbus/rtu0/81", "modbus/rtu0/2", "modbus/tcp/1"};
    QCOMPARE(dto::outletMeterPath(2, paths), QStringLiteral("modbus/rtu0/2"));
    QCOMPARE(dto::outletMeterPath(1, paths), QStringLiteral("modbus/tcp/1"));
    QCOMPARE(dto::outletMeterPath(3, paths), QStringLiteral("N/A"));
    QCOMPARE(dto::toJson(dto::externalMeters({})), QByteArray("[]"));
}

void TestStationDtos::profiles_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("listed");  // status of the list endpoint
    QTest::addColumn<QString>("applied"); // status of the apply endpoint
    QTest::addColumn<QByteArray>("ini");  // vantrel.ini afterwards
    const QByteArray old("old settings\n");
    QTest::newRow("upper-case code") << "ACME"
                                     << "Fast"
                                     << "OK"
                                     << "OK" << QByteArray("fast 2\n");
    QTest::newRow("no profile") << "acme"
                                << ""
                                << "OK"
                                << "NoCfgCodeOrProfile" << old;
    QTest::newRow("no code") << ""
                             << "Fast"
                             << "NoCfgCode"
                             << "NoCfgCodeOrProfile" << old;
    QTest::newRow("missing profile") << "acme"
                                     << "Slow"
                                     << "OK"
                                     << "InvalidProfileName" << old;
    QTest::newRow("unknown code") << "other"
                                  << "Fast"
                                  << "InvalidCode"
                                  << "InvalidCode" << old;
    QTest::newRow("dot dot") << ".."
                             << "Fast"
                             << "InvalidCode"
                             << "InvalidCode" << old;
    QTest::newRow("dot") << "."
                         << "Fast"
                         << "InvalidCode"
                         << "InvalidCode" << old;
    QTest::newRow("slash") << "a/b"
                           << "Fast"
                           << "InvalidCode"
                           << "InvalidCode" << old;
    QTest::newRow("backslash") << "a\\b"
                               << "Fast"
                               << "InvalidCode"
                               << "InvalidCode" << old;
    QTest::newRow("file leading out") << "evil"
                                      << "Passwd"
                                      << "OK"
                                      << "InvalidProfileName" << old;
    QTest::newRow("malformed metadata") << "broken"
                                        << "Fast"
                                        << "InvalidCode"
                                        << "InvalidCode" << old;
    QTest::newRow("metadata not the list") << "wrongkind"
                                           << "Fast"
                                           << "InvalidCode"
                                           << "InvalidCode" << old;
    QTest::newRow("profile file missing") << "acme"
                                          << "Gone"
                                          << "OK"
                                          << "fileNotOpened" << old;
}

void TestStationDtos::profiles()
{
    QFETCH(QString, code);
    QFETCH(QString, profile);
    QFETCH(QString, listed);
    QFETCH(QString, applied);
    QFETCH(QByteArray, ini);
    QTemporaryDir dir;
    const QString templates = dir.filePath("templates/");
    QVERIFY(writeBytes(templates + "acme/metadata.json",
                       R"({"company":"Acme","profiles":[{"name":"Fast","file":"fast1.ini"},)"
                       R"({"name":"Eco","file":"eco.ini"},{"name":"Fast","file":"fast2.ini"},)"
                       R"({"name":"Gone","file":"gone.ini"}]})"));
    QVERIFY(writeBytes(templates + "acme/fast1.ini", "fast 1\n"));
    QVERIFY(writeBytes(templates + "acme/fast2.ini", "fast 2\n"));
    QVERIFY(writeBytes(templates + "evil/metadata.json",
                       R"({"company":"E","profiles":[{"name":"Passwd","file":"../../secret"}]})"));
    QVERIFY(writeBytes(dir.filePath("secret"), "secret\n"));
    QVERIFY(writeBytes(templates + "broken/metadata.json", R"({"company":)"));
    QVERIFY(writeBytes(templates + "wrongkind/metadata.json", R"({"company":5})"));
    QVERIFY(writeBytes(dir.filePath("metadata.json"), R"({"company":"outside","profiles":[]})"));
    QVERIFY(writeBytes(dir.filePath("vantrel.ini"), "old settings\n"));

    CfgProfileDto request;
    if (!code.isEmpty())
        request.code = code;
    if (!profile.isEmpty())
        request.profile = profile;
    const auto list = dto::listProfiles(templates.toStdString(), request);
    QCOMPARE(*list->status, listed);
    if (listed == QLatin1String("OK") && code.toLower() == QLatin1String("acme"))
        QCOMPARE(
            dto::toJson(list),
            QByteArray(
                R"({"status":"OK","company":"Acme","profiles":["Fast","Eco","Fast","Gone"]})"));
    else if (listed != QLatin1String("OK"))
        QCOMPARE(dto::toJson(list),
                 R"({"status":")" + listed.toUtf8() + R"(","company":null,"profiles":null})");
    QCOMPARE(dto::applyProfile(templates.toStdString(), dir.filePath("vantrel.ini").toStdString(),
                               request),
             applied);
    QCOMPARE(readBytes(dir.filePath("vantrel.ini")), ini);
}

void TestStationDtos::applyProfile()
{
    QTemporaryDir dir;
    const QString templates = dir.filePath("templates/");
    QVERIFY(writeBytes(templates + "c1/metadata.json",
                       R"({"company":"C","profiles":[{"name":"P","file":"sub/p.ini"}]})"));
    QVERIFY(writeBytes(templates + "c1/sub/p.ini", "[General]\nprotocol=ocpp\n"));
    QVERIFY(writeBytes(dir.filePath("etc/vantrel.ini"), "[General]\nprotocol=none\n"));
    QFile::setPermissions(dir.filePath("etc/vantrel.ini"), QFile::ReadOwner | QFile::WriteOwner);
    CfgProfileDto request;
    request.code = "C1";
    request.profile = "P";
    QCOMPARE(dto::applyProfile(templates.toStdString(),
                               dir.filePath("etc/vantrel.ini").toStdString(), request),
             QStringLiteral("OK"));
    QCOMPARE(readBytes(dir.filePath("etc/vantrel.ini")), QByteArray("[General]\nprotocol=ocpp\n"));
    // The replaced file keeps its mode.
    const QFile::Permissions permissions = QFile::permissions(dir.filePath("etc/vantrel.ini"));
    QVERIFY(permissions & QFile::ReadOwner);
    QCOMPARE(permissions &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    // A destination that cannot be replaced keeps its old content.
    QCOMPARE(dto::applyProfile(templates.toStdString(),
                               dir.filePath("no/such/vantrel.ini").toStdString(), request),
             QStringLiteral("fileNotOpened"));
}

void TestStationDtos::model_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("no version") << "HX-22"
                                << "N/A"
                                << "HX-22";
    QTest::newRow("with version") << "HX-22"
                                  << "2.1"
                                  << "HX-22, 2.1";
    QTest::newRow("empty version") << "HX-22"
                                   << ""
                                   << "HX-22, ";
}

void TestStationDtos::model()
{
    QFETCH(QString, model);
    QFETCH(QString, version);
    QFETCH(QString, text);
    QCOMPARE(dto::modelText(model, version), text);
}

QTEST_GUILESS_MAIN(TestStationDtos)
#include "tst_stationdtos.moc"
