/*
 * Pins down the JSON of the web backend's service DTOs and the helpers that fill them from raw
 * data: tag lists, network interfaces, Wi-Fi scans, breach and lock records, and a status text.
 * Golden rows pair a function that writes a DTO with the exact bytes expected, so a renamed, moved
 * or retyped field shows up as a difference. Other tests feed edge cases to the helpers and check
 * what is dropped, defaulted or refused, and one runs on the real interfaces of the machine.
 */
#include "fwdtos.h"
#include "httperror.h"
#include "kirnetdtos.h"
#include "networkdtos.h"
#include "performancedtos.h"
#include "tagdtos.h"
#include "wifidtos.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using Golden = std::function<QByteArray()>;
// Lets QTest::addColumn() and QFETCH carry the type through a QVariant; the same goes for Entries
// below.
Q_DECLARE_METATYPE(Golden)
using Entries = QList<dto::InterfaceEntry>;
Q_DECLARE_METATYPE(Entries)

namespace {

// Gives the JSON of an object with no field set, which shows all its keys in order. Passed by name
// as a Golden, it runs in golden() and not while the rows are being built.
template <typename X> QByteArray empty()
{
    return dto::toJson(X::createShared());
}

// The MAC address is the same for all entries, so the expected texts can repeat it. By default an
// entry has no addresses and is not a loopback.
dto::InterfaceEntry entry(const char* name, bool running,
                          QList<dto::InterfaceEntry::Address> addresses = {}, bool loopback = false)
{
    return dto::InterfaceEntry{name, "00:11:22:33:44:55", loopback, running, addresses};
}

// Without a broadcast argument the QHostAddress is null, and its text is empty.
dto::InterfaceEntry::Address address(const char* ip, const char* mask, const char* broadcast = "")
{
    return {QHostAddress(QString::fromLatin1(ip)), QHostAddress(QString::fromLatin1(mask)),
            QHostAddress(QString::fromLatin1(broadcast))};
}

} // namespace

// Tests with a _data slot run once per row; tagList(), machineInterfaces() and records() have no
// rows and hold their cases themselves.
class TestServiceDtos : public QObject {
    Q_OBJECT
private slots:
    void golden_data();
    void golden();
    void tagList();
    void evseId_data();
    void evseId();
    void interfaces_data();
    void interfaces();
    void machineInterfaces();
    void records();
    void statusText_data();
    void statusText();
    void readsRefuseWrapping_data();
    void readsRefuseWrapping();
};

// A row with empty<> checks keys and order only. Rows with a lambda set values where the written
// form matters, such as a zero, a false, a number limit or a float.
void TestServiceDtos::golden_data()
{
    QTest::addColumn<Golden>("write");
    QTest::addColumn<QByteArray>("json");
    auto row = [](const char* name, Golden write, const char* json) {
        QTest::newRow(name) << write << QByteArray(json);
    };
    row("IdTagDTO", empty<IdTagDTO>, R"({"uid":null,"tag":null,"evseid":null})");
    row("GetListDTO", empty<GetListDTO>, R"({"tags":null})");
    row("GetProgTagListDTO", empty<GetProgTagListDTO>, R"({"tags":null})");
    // A wanconn of 0 has to appear as 0: zero is a set value, and only an unset field gives null.
    row(
        "HasWanConnectionDto",
        [] {
            auto object = HasWanConnectionDto::createShared();
            object->status = "OK";
            object->wanconn = 0;
            return dto::toJson(object);
        },
        R"({"status":"OK","wanconn":0})");
    row("GetSimInfoDto", empty<GetSimInfoDto>, R"({"imsi":null,"imei":null,"usimid":null})");
    row("PinDto", empty<PinDto>, R"({"pin":null})");
    row("SignalStrengthDto", empty<SignalStrengthDto>, R"({"rssi":null})");
    row("ModemStatusDto", empty<ModemStatusDto>, R"({"modemStatus":null})");
    // modemTypeText() turns an empty type into a dash, so the field is neither empty nor null.
    row(
        "ModemTypeDto",
        [] {
            auto object = ModemTypeDto::createShared();
            object->modemtype = dto::modemTypeText("");
            return dto::toJson(object);
        },
        R"({"modemtype":"-"})");
    row("ModemFwVersionDto", empty<ModemFwVersionDto>, R"({"modemfwversion":null})");
    row("InterfaceInfoDto", empty<InterfaceInfoDto>,
        R"({"status":null,"mac":null,"ipv4":null,"ipv6":null})");
    row("IpInfoDto", empty<IpInfoDto>, R"({"addr":null,"netmask":null,"broadcast":null})");
    row("NetworkStatusDto", empty<NetworkStatusDto>,
        R"({"status":null,"hotSpotStatus":null,"ssid":null,"security":null,"signalQuality":null})");
    row("WifiTypeDto", empty<WifiTypeDto>, R"({"type":null})");
    // A scan without results gives an empty array, not the null of an unset list.
    row(
        "WifiScanDto", [] { return dto::toJson(dto::wifiScan({})); }, R"({"networks":[]})");
    row(
        "WifiNetworkDto",
        [] {
            // The two entries show the range check on the signal quality: 70 is kept, while
            // 4294967295 does not come out as a number but as null. The empty security text stays
            // "".
            return dto::toJson(dto::wifiScan(
                {{"home", 70, "WPA2", false, "weak"}, {"big", 4294967295u, "", true, ""}}));
        },
        R"({"networks":[{"ssid":"home","signalQuality":70,"security":"WPA2","connectionPossible":false,)"
        R"("connectionNotPossibleReason":"weak"},{"ssid":"big","signalQuality":null,"security":"",)"
        R"("connectionPossible":true,"connectionNotPossibleReason":""}]})");
    row("WifiConnectDto", empty<WifiConnectDto>,
        R"({"ssid":null,"passphrase":null,"security":null})");
    row("knstatusDto", empty<knstatusDto>, R"({"knstatus":null})");
    // Two fields are set and two are not, so false and null stand side by side in the result.
    row(
        "milstatusDto",
        [] {
            auto object = milstatusDto::createShared();
            object->usesMil = true;
            object->isLocked = false;
            return dto::toJson(object);
        },
        R"({"usesMil":true,"isLocked":false,"isPermaLocked":null,"canReset":null})");
    row("timeleftDto", empty<timeleftDto>, R"({"timeleft":null})");
    row("breachinfoDto", empty<breachinfoDto>, R"({"endtime":null,"duration":null})");
    row("lockinfoDto", empty<lockinfoDto>,
        R"({"timeadded":null,"timecleared":null,"status":null,"cause":null})");
    row("UpdateFwDto", empty<UpdateFwDto>, R"({"status":null,"code":null})");
    row("RemoveKnFirmwareDto", empty<RemoveKnFirmwareDto>, R"({"platform":null})");
    // The word is written in decimal: 0x12345678 is 305419896.
    row(
        "FusesDTO ok",
        [] {
            auto object = FusesDTO::createShared();
            object->bank = 5;
            object->word = 7;
            object->fuseword = 0x12345678;
            object->status = "Ok";
            return dto::toJson(object);
        },
        R"({"bank":5,"word":7,"fuseword":305419896,"status":"Ok"})");
    // In the failed case fuseword is left unset and comes out as null, which keeps it apart from a
    // fuse that really reads 0, while word 0 is still written as a number.
    row(
        "FusesDTO failed",
        [] {
            auto object = FusesDTO::createShared();
            object->bank = 6;
            object->word = 0;
            object->status = "Failed";
            return dto::toJson(object);
        },
        R"({"bank":6,"word":0,"fuseword":null,"status":"Failed"})");
    // "new" is a C++ keyword, so the JSON key cannot be the member's name as well; the same holds
    // for "register" in ModbusDTO. The key text in the field list is what counts for clients.
    row("UpdatePasswordDTO", empty<UpdatePasswordDTO>,
        R"({"new":null,"new_repeat":null,"old":null,"user":null})");
    row("SyncDateTimeDTO", empty<SyncDateTimeDTO>, R"({"datetime":null})");
    row("GetDateTimeDTO", empty<GetDateTimeDTO>, R"({"datetime":null})");
    row("GetHwRevDTO", empty<GetHwRevDTO>, R"({"hwrev":null})");
    row("ModbusDTO", empty<ModbusDTO>, R"({"address":null,"register":null,"data":null})");
    // 65535 is the largest value of 16 bits and must not come out as -1.
    row(
        "ModbusDTOResponse",
        [] {
            auto object = ModbusDTOResponse::createShared();
            object->data = 65535;
            return dto::toJson(object);
        },
        R"({"data":65535})");
    // Whole floats lose their fraction, so 2.0 is written as 2. All three values are exact in
    // binary, which keeps rounding out of the comparison.
    row(
        "LoadAverageDTO",
        [] {
            auto object = LoadAverageDTO::createShared();
            object->oneMinute = 0.5f;
            object->fiveMinutes = 1.25f;
            object->fifteenMinutes = 2.0f;
            return dto::toJson(object);
        },
        R"({"1min":0.5,"5min":1.25,"15min":2})");
    row(
        "MemoryInfoDto",
        [] {
            auto object = MemoryInfoDto::createShared();
            object->Total = 900;
            object->Free = 300;
            // Gives 900 - 300 = 600. Used is set last and still written first, since the order
            // comes from the field list.
            object->Used = *object->Total - *object->Free;
            return dto::toJson(object);
        },
        R"({"Used":600,"Total":900,"Free":300,"Shared":null,"Cashed":null})");
    row("CpuInfoDto", empty<CpuInfoDto>,
        R"({"us":null,"sy":null,"ni":null,"id":null,"wa":null,"hi":null,"si":null})");
    row(
        "UbInfoDto",
        [] {
            auto object = UbInfoDto::createShared();
            object->NrOfBadEraseBlocks = 0;
            object->CurrentMaxEraseCounterValue = 1234;
            object->ReservedEraseBlock = 40;
            return dto::toJson(object);
        },
        R"({"NrOfBadEraseBlocks":0,"CurrentMaxEraseCounterValue":1234,"ReservedEraseBlock":40})");
    row(
        "UpTimeDto",
        [] {
            auto object = UpTimeDto::createShared();
            object->uptime = 12345.5f;
            return dto::toJson(object);
        },
        R"({"uptime":12345.5})");
}

// The comparison is on bytes, so key order and spacing count, not just the meaning of the JSON.
void TestServiceDtos::golden()
{
    QFETCH(Golden, write);
    QFETCH(QByteArray, json);
    QCOMPARE(write(), json);
}

void TestServiceDtos::tagList()
{
    auto list = GetListDTO::createShared();
    // tags starts out unset, so emplace() has to create the list before anything can be pushed
    // into it.
    list->tags.emplace();
    // A plain hexadecimal uid gets the prefix 0x, one that starts with "VID:" stays as it is, and
    // the number becomes text, so 2 is written as "2".
    list->tags->push_back(dto::tagListEntry("04A1B2C3", 0));
    list->tags->push_back(dto::tagListEntry("VID:00:11:22:33:44:55", 2));
    // With true the writer leaves out unset fields, which is why no "tag" key appears in the
    // entries.
    QCOMPARE(dto::toJson(list, true),
             QByteArray(R"({"tags":[{"uid":"0x04A1B2C3","evseid":"0"},)"
                        R"({"uid":"VID:00:11:22:33:44:55","evseid":"2"}]})"));
    // Leaving nulls out does not remove an empty list, because a created list is a set value.
    auto none = GetListDTO::createShared();
    none->tags.emplace();
    QCOMPARE(dto::toJson(none, true), QByteArray(R"({"tags":[]})"));
    // The text is split at commas, the pieces are trimmed and blank ones dropped: of " 04A1 ", " "
    // and "B2 " only two remain, each with the prefix 0x. An empty text gives an empty list.
    QCOMPARE(dto::toJson(dto::progTagList(" 04A1 , ,B2 ")),
             QByteArray(R"({"tags":["0x04A1","0xB2"]})"));
    QCOMPARE(dto::toJson(dto::progTagList("")), QByteArray(R"({"tags":[]})"));
}

// The id may come as a number or as text, and both forms of 1 mean the same. 1.5 is not rounded,
// and it counts as no id, just like "x" or a missing member.
void TestServiceDtos::evseId_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("evseid"); // -1: none
    QTest::newRow("number") << QByteArray(R"({"tag":"04A1","evseid":1})") << 1;
    QTest::newRow("text") << QByteArray(R"({"tag":"04A1","evseid":"1"})") << 1;
    QTest::newRow("not whole") << QByteArray(R"({"tag":"04A1","evseid":1.5})") << -1;
    QTest::newRow("not a number") << QByteArray(R"({"tag":"04A1","evseid":"x"})") << -1;
    QTest::newRow("missing") << QByteArray(R"({"tag":"04A1"})") << -1;
}

void TestServiceDtos::evseId()
{
    QFETCH(QByteArray, body);
    QFETCH(int, evseid);
    const auto tag = dto::fromJson<IdTagDTO>(body);
    // An unusable evseid does not make the read fail: the tag is still read, and evseIdOf()
    // decides later whether there is an id. The -1 only stands in for its empty result.
    QVERIFY(tag);
    QCOMPARE(*tag->tag, QStringLiteral("04A1"));
    QCOMPARE(dto::evseIdOf(tag->evseid).value_or(-1), evseid);
}

void TestServiceDtos::interfaces_data()
{
    QTest::addColumn<Entries>("interfaces");
    QTest::addColumn<QByteArray>("json");
    // The entry has an address, but as the interface is not running it is reported as disconnected
    // and with both address lists empty.
    QTest::newRow("up, not running")
        << Entries{entry("eth0", false, {address("10.0.0.2", "255.255.255.0", "10.0.0.255")})}
        << QByteArray(
               R"({"eth0":{"status":"Disconnected","mac":"00:11:22:33:44:55","ipv4":[],"ipv6":[]}})");
    // Addresses are sorted into the lists by family. The zone "%eth0" is cut from the link-local
    // address, and the IPv6 entry has an empty broadcast.
    QTest::newRow("running, IPv4 and link-local IPv6")
        << Entries{entry("eth0", true,
                         {address("10.0.0.2", "255.255.255.0", "10.0.0.255"),
                          address("fe80::1%eth0", "ffff:ffff:ffff:ffff::")})}
        << QByteArray(
               R"({"eth0":{"status":"Connected","mac":"00:11:22:33:44:55","ipv4":[{"addr":"10.0.0.2",)"
               R"("netmask":"255.255.255.0","broadcast":"10.0.0.255"}],"ipv6":[{"addr":"fe80::1",)"
               R"("netmask":"ffff:ffff:ffff:ffff::","broadcast":""}]}})");
    // The loopback entry is left out altogether, although it is running and has an address.
    QTest::newRow("loopback absent")
        << Entries{entry("lo", true, {address("127.0.0.1", "255.0.0.0")}, true),
                   entry("wlan0", false)}
        << QByteArray(
               R"({"wlan0":{"status":"Disconnected","mac":"00:11:22:33:44:55","ipv4":[],"ipv6":[]}})");
    // The later eth0 replaces the values of the earlier one but keeps its place, so the result is
    // connected and still stands before ppp0.
    QTest::newRow("a name twice: the last kept")
        << Entries{entry("eth0", false), entry("ppp0", false), entry("eth0", true)}
        << QByteArray(
               R"({"eth0":{"status":"Connected","mac":"00:11:22:33:44:55","ipv4":[],"ipv6":[]},)"
               R"("ppp0":{"status":"Disconnected","mac":"00:11:22:33:44:55","ipv4":[],"ipv6":[]}})");
    QTest::newRow("none") << Entries{} << QByteArray("{}");
}

void TestServiceDtos::interfaces()
{
    QFETCH(Entries, interfaces);
    QFETCH(QByteArray, json);
    QCOMPARE(dto::toJson(dto::interfaceList(interfaces)), json);
}

// Runs on whatever interfaces the machine has, so it checks only rules that hold on any of them:
// one of two status texts, no zone in an address, an empty IPv6 broadcast and no loopback.
void TestServiceDtos::machineInterfaces()
{
    const auto list = dto::interfaceList(dto::systemInterfaces());
    const QJsonObject parsed = QJsonDocument::fromJson(dto::toJson(list)).object();
    // Parsing merges equal keys, so a name written twice would make the parsed object smaller than
    // the list.
    QCOMPARE(parsed.size(), qsizetype(list->size()));
    for (const auto& [name, info] : *list) {
        QVERIFY(*info->status == QLatin1String("Connected") ||
                *info->status == QLatin1String("Disconnected"));
        for (const auto& ip : *info->ipv4)
            QVERIFY(!ip->addr->contains('%'));
        for (const auto& ip : *info->ipv6) {
            QVERIFY(!ip->addr->contains('%'));
            QCOMPARE(*ip->broadcast, QString());
        }
    }
    for (const auto& interface : dto::systemInterfaces()) {
        if (interface.loopback)
            QVERIFY(!parsed.contains(interface.name));
    }
}

// The helpers rename the keys of the incoming maps, for example endTime to endtime and breachtime
// to timeadded. Missing entries get a default and not null: 0 for the duration, an empty text for
// the strings, as the empty map among the locks shows.
void TestServiceDtos::records()
{
    QCOMPARE(
        dto::toJson(dto::breaches({QVariantMap{{"endTime", "2026-01-01 10:00"}, {"duration", 90}},
                                   QVariantMap{{"endTime", "2026-01-02"}}})),
        QByteArray(
            R"([{"endtime":"2026-01-01 10:00","duration":90},{"endtime":"2026-01-02","duration":0}])"));
    QCOMPARE(dto::toJson(dto::breaches({})), QByteArray("[]"));
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold. It has to raise an HttpError,
    // as wrapping would report a duration of 0.
    QVERIFY_THROWS_EXCEPTION(HttpError, dto::breaches({QVariantMap{{"duration", 4294967296.0}}}));
    QCOMPARE(dto::toJson(dto::locks({QVariantMap{{"breachtime", "t1"},
                                                 {"resolvetime", ""},
                                                 {"status", "locked"},
                                                 {"cause", "G100"}},
                                     QVariantMap{}})),
             QByteArray(R"([{"timeadded":"t1","timecleared":"","status":"locked","cause":"G100"},)"
                        R"({"timeadded":"","timecleared":"","status":"","cause":""}])"));
}

void TestServiceDtos::statusText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("json"); // empty: refused with 500
    // The elements keep their kind and order, and only the spaces between tokens go away; those
    // inside "a b" stay.
    QTest::newRow("numbers, strings, objects")
        << QByteArray(R"([1, 2.5, "two", { "node" : "a b", "load" : [1, 2] }, true, null])")
        << QByteArray(R"({"knstatus":[1,2.5,"two",{"node":"a b","load":[1,2]},true,null]})");
    QTest::newRow("empty array") << QByteArray("[]") << QByteArray(R"({"knstatus":[]})");
    // Valid JSON is not enough: the top level has to be an array.
    QTest::newRow("an object") << QByteArray(R"({"a":1})") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("status unknown") << QByteArray();
    QTest::newRow("empty text") << QByteArray("") << QByteArray();
}

void TestServiceDtos::statusText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, json);
    // A row that should be refused but is not fails as well, since written JSON is never empty and
    // so differs from the empty json column. One refused by mistake fails in the handler, where
    // json must be empty.
    try {
        QCOMPARE(dto::toJson(dto::knStatus(text)), json);
    } catch (const HttpError& error) {
        QVERIFY(json.isEmpty());
        QCOMPARE(error.status(), 500);
    }
}

// Both values lie just outside the range: cut to 16 bits, 65536 would become 0 and -1 would become
// 65535.
void TestServiceDtos::readsRefuseWrapping_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("UInt16 above 65535") << QByteArray(R"({"data":65536})");
    QTest::newRow("UInt16 negative") << QByteArray(R"({"data":-1})");
}

void TestServiceDtos::readsRefuseWrapping()
{
    QFETCH(QByteArray, body);
    dto::ReadError error;
    QVERIFY(!dto::fromJson<ModbusDTOResponse>(body, &error));
    QVERIFY(error.message.contains("out of range"));
    // The same limits for 32 bits: platform is signed, so 2147483648 is one too many, while bank
    // is unsigned and takes its largest value, 4294967295.
    QVERIFY(!dto::fromJson<RemoveKnFirmwareDto>(R"({"platform":2147483648})", &error));
    QVERIFY(dto::fromJson<FusesDTO>(R"({"bank":4294967295})", &error));
}

QTEST_GUILESS_MAIN(TestServiceDtos)
#include "tst_servicedtos.moc"
