#include "keyranges.h"
#include "setting.h"
#include "settingvalue.h"

#include <QSet>
#include <QTest>

#include <functional>

namespace {

using Predicate = std::function<bool(Setting)>;

QList<int> keysWhere(const Predicate& predicate)
{
    QList<int> numbers;
    for (const Setting setting : Setting::all()) {
        if (predicate(setting))
            numbers.append(setting.type());
    }
    return numbers;
}

Predicate storageIs(Setting::Storage storage)
{
    return [storage](Setting s) {
        return s.storage() == storage;
    };
}

Predicate typeIs(const char* name)
{
    return [name](Setting s) {
        return s.typeName() == QLatin1String(name);
    };
}

} // namespace

class TestSetting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void columns_data();
    void columns();
    void columnCounts_data();
    void columnCounts();
    void readOnlyByStorageClass();
    void keyOrder();
    void fromKey_data();
    void fromKey();
    void ocppKey_data();
    void ocppKey();
    void fromOcppKey_data();
    void fromOcppKey();
    void lookupsRoundTrip();
    void nonKeys_data();
    void nonKeys();
    void valueKind_data();
    void valueKind();
    void valueClass();
    void metaTypeNames();
};

void TestSetting::columns_data()
{
    QTest::addColumn<Predicate>("predicate");
    QTest::addColumn<QString>("keys");
    QTest::newRow("platform") << storageIs(Setting::Platform)
                              << "24, 76, 208, 214-218, 224-230, 232-244, 251-262, 264-266";
    QTest::newRow("write-only") << storageIs(Setting::WriteOnly) << "2, 143, 196, 267";
    QTest::newRow("environment map") << storageIs(Setting::EnvironmentMap) << "223, 231, 263";
    QTest::newRow("virtual") << storageIs(Setting::Virtual)
                             << "6-8, 11-13, 15, 18, 25-27, 30-35, 45, 54, 72, 73, 77, 81-83, 89, "
                                "95, 96, 102, 108, 109, 114, 201, 219-222";
    QTest::newRow("boolean")
        << typeIs("boolean")
        << "0, 1, 3, 5, 16, 17, 25, 28, 29, 38, 41, 47-50, 54, 56-58, 67, 75, 76, 97, 98, 110, "
           "111, 120, 125, 127, 128, 133, 135-137, 139, 145, 153-156, 162, 166, 172, 181, 182, "
           "188-190, 199, 202, 204-210, 213, 215-218, 224-227, 233, 236, 239, 243, 244, 252, "
           "255, 258, 262, 266";
    QTest::newRow("integer")
        << typeIs("integer")
        << "4, 6, 8-10, 12-15, 18, 19, 22-24, 26, 27, 31, 33, 36, 37, 39, 40, 46, 51, 53, 63, 65, "
           "70, 86, 88, 92-94, 101, 105-107, 115, 117, 126, 129, 130, 134, 138, 141, 146-148, "
           "161, 171, 191, 214, 228-230, 232, 237, 238, 240-242, 251, 256, 257, 259-261, 265";
    QTest::newRow("CSL") << typeIs("CSL")
                         << "7, 11, 20, 21, 30, 32, 34, 35, 44, 45, 71, 79, 87, 89, 90, 102, 103, "
                            "114, 118, 119, 131";
    QTest::newRow("enumeration") << typeIs("enumeration")
                                 << "52, 66, 74, 132, 152, 157, 159, 167, 169, 176, 179, 187, 193, "
                                    "194, 203, 234, 235, 245, 246, 249, 250, 253, 254";
    QTest::newRow("number") << typeIs("number") << "96, 109";
    QTest::newRow("read-only")
        << Predicate([](Setting s) { return s.isReadOnly(); })
        << "6-8, 13, 15, 18, 24, 25, 27, 31, 33-35, 45, 54, 66, 70-73, 77, 81-83, 87, 89, 90, "
           "95, 96, 102, 103, 108, 109, 114, 135, 201, 219-244, 251-266";
    // Every "interface/ppp0/" and "interface/wwan0/" key, the two outlet connection lists and
    // the three old home-automation keys.
    QTest::newRow("deprecated") << Predicate([](Setting s) { return s.isDeprecated(); })
                                << "90, 103, 172-180, 199, 200, 210-212";
    // The six secrets, plus the modem and PPP PINs and passwords.
    QTest::newRow("sensitive") << Predicate([](Setting s) { return s.isSensitive(); })
                               << "2, 64, 80, 143, 173, 178, 183, 186, 196, 267";
}

void TestSetting::columns()
{
    QFETCH(Predicate, predicate);
    QFETCH(QString, keys);
    QCOMPARE(keysWhere(predicate), keyRanges(keys));
}

void TestSetting::columnCounts_data()
{
    QTest::addColumn<Predicate>("predicate");
    QTest::addColumn<int>("count");
    QTest::newRow("main") << storageIs(Setting::Main) << 180;
    QTest::newRow("platform") << storageIs(Setting::Platform) << 43;
    QTest::newRow("write-only") << storageIs(Setting::WriteOnly) << 4;
    QTest::newRow("environment map") << storageIs(Setting::EnvironmentMap) << 3;
    QTest::newRow("virtual") << storageIs(Setting::Virtual) << 37;
    QTest::newRow("string") << typeIs("string") << 77;
    QTest::newRow("boolean") << typeIs("boolean") << 76;
    QTest::newRow("integer") << typeIs("integer") << 68;
    QTest::newRow("CSL") << typeIs("CSL") << 21;
    QTest::newRow("enumeration") << typeIs("enumeration") << 23;
    QTest::newRow("number") << typeIs("number") << 2;
    QTest::newRow("read-only") << Predicate([](Setting s) { return s.isReadOnly(); }) << 78;
    QTest::newRow("deprecated") << Predicate([](Setting s) { return s.isDeprecated(); }) << 16;
    QTest::newRow("sensitive") << Predicate([](Setting s) { return s.isSensitive(); }) << 10;
}

void TestSetting::columnCounts()
{
    QFETCH(Predicate, predicate);
    QTEST(int(keysWhere(predicate).size()), "count");
}

void TestSetting::readOnlyByStorageClass()
{
    const auto writable = [](Setting::Storage storage) {
        return keysWhere(
            [storage](Setting s) { return s.storage() == storage && !s.isReadOnly(); });
    };
    QCOMPARE(writable(Setting::EnvironmentMap), QList<int>());
    QCOMPARE(writable(Setting::Platform), keyRanges("76, 208, 214-218"));
    QCOMPARE(writable(Setting::Virtual), keyRanges("11, 12, 26, 30, 32"));
    QCOMPARE(writable(Setting::WriteOnly), keyRanges("2, 143, 196, 267"));
    QCOMPARE(keysWhere([](Setting s) { return s.storage() == Setting::Main && s.isReadOnly(); }),
             keyRanges("66, 70, 71, 87, 90, 103, 135"));
    QCOMPARE(keysWhere([](Setting s) {
                 return s.isDeprecated() && !s.keyName().startsWith(QLatin1String("interface/"));
             }),
             keyRanges("90, 103, 210-212"));
}

void TestSetting::keyOrder()
{
    const QList<Setting> all = Setting::all();
    QCOMPARE(all.size(), 267);
    QCOMPARE(all.first().keyName(), QStringLiteral("ocpp/AllowOfflineTxForUnknownId"));
    QCOMPARE(all.last().keyName(), QStringLiteral("ems/EhubPassword"));
    for (int i = 1; i < all.size(); ++i)
        QVERIFY(all[i - 1] < all[i]);
    QVERIFY(!Setting::isKey(Setting::Type(55)));
    QCOMPARE(Setting::keyName(Setting::Type(54)), QStringLiteral("IsLocalController"));
    QCOMPARE(Setting::keyName(Setting::Type(56)), QStringLiteral("localproxy"));
    QCOMPARE(Setting::keyName(Setting::Type(143)), QStringLiteral("Automation/MqttPassword"));
    QCOMPARE(Setting::keyName(Setting::Type(244)), QStringLiteral("outlet/2/plc_capable"));
    QCOMPARE(Setting::keyName(Setting::Type(251)), QStringLiteral("outlet/2/connector"));
    QCOMPARE(Setting::keyName(Setting::ChargeBoxIdentity), QStringLiteral("chargeboxidentity"));
    QCOMPARE(int(Setting::HeartbeatInterval), 12);
    QCOMPARE(int(Setting::ModbusDebug), 266);
    QCOMPARE(int(Setting::EmsHubPassword), 267);
    QSet<QString> texts;
    for (const Setting setting : all)
        texts.insert(setting.keyName());
    QCOMPARE(texts.size(), 267);
}

void TestSetting::fromKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("setting");
    QTest::newRow("stored without prefix") << "HeartbeatInterval" << 12;
    QTest::newRow("same with prefix") << "ocpp/HeartbeatInterval" << 12;
    QTest::newRow("case counts") << "heartbeatinterval" << int(Setting::Invalid);
    QTest::newRow("prefixed key without prefix")
        << "AllowOfflineTxForUnknownId" << int(Setting::Invalid);
    QTest::newRow("prefixed key") << "ocpp/AllowOfflineTxForUnknownId" << 0;
    QTest::newRow("one more prefix") << "ocpp/ocpp/AllowOfflineTxForUnknownId" << 0;
    QTest::newRow("two more prefixes")
        << "ocpp/ocpp/ocpp/AllowOfflineTxForUnknownId" << int(Setting::Invalid);
    QTest::newRow("group key") << "outlet/1/connector" << 232;
    QTest::newRow("last platform key") << "modbus/debug" << 266;
    QTest::newRow("last key") << "ems/EhubPassword" << 267;
    QTest::newRow("OCPP name is no key text") << "NumberOfConnectors" << int(Setting::Invalid);
    QTest::newRow("empty") << "" << int(Setting::Invalid);
    QTest::newRow("prefix only") << "ocpp/" << int(Setting::Invalid);
    QTest::newRow("unknown") << "no/such/key" << int(Setting::Invalid);
}

void TestSetting::fromKey()
{
    QFETCH(QString, key);
    QTEST(int(Setting::fromKey(key)), "setting");
}

void TestSetting::ocppKey_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QString>("name");
    QTest::newRow("ocpp prefix removed") << 0 << "AllowOfflineTxForUnknownId";
    QTest::newRow("no prefix") << 12 << "HeartbeatInterval";
    QTest::newRow("connector count") << 24 << "NumberOfConnectors";
    QTest::newRow("adhoc prefix removed") << 58 << "WebPaymentsEnabled";
    QTest::newRow("signed data prefix removed") << 72 << "MeterPublicKey1";
    QTest::newRow("platform key") << 232 << "platform/outlet/1/connector";
    QTest::newRow("platform before signed data")
        << 76 << "platform/signedMeterData/SignedMeterCapable";
    QTest::newRow("plain text") << 42 << "chargeboxidentity";
    QTest::newRow("group text") << 158 << "interface/eth0/ip";
}

void TestSetting::ocppKey()
{
    QFETCH(int, setting);
    QTEST(Setting::ocppKey(Setting::Type(setting)), "name");
}

void TestSetting::fromOcppKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("setting");
    QTest::newRow("lower case") << "heartbeatinterval" << 12;
    QTest::newRow("connector count") << "numberofconnectors" << 24;
    QTest::newRow("platform key") << "platform/outlet/1/connector" << 232;
    QTest::newRow("platform key upper") << "PLATFORM/OUTLET/1/CONNECTOR" << 232;
    QTest::newRow("prefixed text") << "ocpp/HeartbeatInterval" << int(Setting::Invalid);
    QTest::newRow("platform key text") << "outlet/1/connector" << int(Setting::Invalid);
    QTest::newRow("key text of connector count") << "outlet/size" << int(Setting::Invalid);
    QTest::newRow("empty") << "" << int(Setting::Invalid);
    QTest::newRow("unknown") << "NoSuchKey" << int(Setting::Invalid);
}

void TestSetting::fromOcppKey()
{
    QFETCH(QString, name);
    QTEST(int(Setting::fromOcppKey(name)), "setting");
}

void TestSetting::lookupsRoundTrip()
{
    QSet<QString> folded;
    for (const Setting setting : Setting::all()) {
        QCOMPARE(Setting::fromKey(setting.keyName()), setting.type());
        QCOMPARE(Setting::fromOcppKey(setting.ocppKey()), setting.type());
        QCOMPARE(Setting::fromOcppKey(setting.ocppKey().toUpper()), setting.type());
        folded.insert(setting.ocppKey().toCaseFolded());
    }
    QCOMPARE(folded.size(), 267);
}

void TestSetting::nonKeys_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("end of range") << 268;
    QTest::newRow("invalid") << int(Setting::Invalid);
    QTest::newRow("gap") << 55;
    QTest::newRow("negative") << -1;
    QTest::newRow("far above") << 300;
}

void TestSetting::nonKeys()
{
    QFETCH(int, number);
    const Setting setting(Setting::Type{number});
    QVERIFY(!setting.isKey());
    QCOMPARE(setting.keyName(), QString());
    QCOMPARE(setting.typeName(), QStringLiteral("Unknown"));
    QCOMPARE(setting.valueKind(), Setting::OtherKind);
    QCOMPARE(setting.storage(), Setting::Virtual);
    QVERIFY(setting.isReadOnly());
    QVERIFY(setting.isDeprecated());
    QVERIFY(!setting.isSensitive());
    QVERIFY(!setting.defaultValue().isValid());
}

void TestSetting::valueKind_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("kind");
    QTest::newRow("CSL") << int(Setting::MeterValuesSampledData) << int(Setting::ListKind);
    QTest::newRow("integer") << int(Setting::HeartbeatInterval) << int(Setting::IntegerKind);
    QTest::newRow("boolean") << int(Setting::RfidEnabled) << int(Setting::BooleanKind);
    QTest::newRow("number") << int(Setting::Outlet1MeterTotalEnergy) << int(Setting::OtherKind);
    QTest::newRow("enumeration") << int(Setting::LogLevel) << int(Setting::OtherKind);
    QTest::newRow("string") << int(Setting::Endpoint) << int(Setting::OtherKind);
}

void TestSetting::valueKind()
{
    QFETCH(int, setting);
    QTEST(int(Setting::valueKind(Setting(Setting::Type(setting)))), "kind");
}

void TestSetting::valueClass()
{
    QCOMPARE(Setting().type(), Setting::Invalid);
    const Setting heartbeat(Setting::HeartbeatInterval);
    QCOMPARE(heartbeat.type(), Setting::HeartbeatInterval);
    QVERIFY(Setting(Setting::ConnectionTimeOut) < heartbeat);
    QVERIFY(!(heartbeat < heartbeat));
    // Member and static forms answer alike.
    for (const Setting setting : Setting::all()) {
        QCOMPARE(setting.storage(), Setting::storage(setting.type()));
        QCOMPARE(setting.isReadOnly(), Setting::isReadOnly(setting.type()));
        QCOMPARE(setting.ocppKey(), Setting::ocppKey(setting.type()));
    }
}

void TestSetting::metaTypeNames()
{
    Setting::registerMetaTypes();
    // The enum is declared with the table's keys; "Setting::Type" is the name it is known by.
    QCOMPARE(QMetaType::fromName("Setting::Type"), QMetaType::fromType<Setting::Type>());
    QCOMPARE(QByteArray(QMetaType::fromType<SettingValue>().name()), "SettingValue");
    QVERIFY(QMetaType::fromName("SettingValue").isValid());
}

QTEST_GUILESS_MAIN(TestSetting)
#include "tst_setting.moc"
