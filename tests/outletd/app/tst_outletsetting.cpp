/*
 * Pins down the setting registry, whose texts and numbers other code depends on. registry() walks
 * the whole table for consistency, while the row-driven tests sample single entries, numbers
 * outside the table and the two look-ups from text back to a type. Types travel through the rows
 * as int and are turned back into Setting::Type in the test bodies. The last test covers the one
 * default here that differs from read to read.
 */
#include "setting.h"

#include <QSet>
#include <QTest>
#include <QUuid>

// The outlet daemon's registry: numbering, key texts, storage classes, defaults, look-ups.
class TestSetting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registry();
    void entries_data();
    void entries();
    void outsideRegistry_data();
    void outsideRegistry();
    void fromKey_data();
    void fromKey();
    void ocppKey_data();
    void ocppKey();
    void chargeBoxIdentityMadeOnEveryRead();
};

void TestSetting::registry()
{
    QCOMPARE(Setting::count(), 261);
    // With 261 entries numbered 0 to 260, Invalid must be 262, which leaves 261 as a number that
    // is neither an entry nor Invalid. Adding or removing a setting means changing the fixed count
    // above.
    QCOMPARE(int(Setting::Invalid), Setting::count() + 1);
    const QList<Setting> all = Setting::all();
    QCOMPARE(all.size(), Setting::count());
    QSet<QString> keys;
    for (int i = 0; i < all.size(); ++i) {
        // Position in all() and enum number have to agree, so the list follows the enum without
        // gaps.
        QCOMPARE(int(all.at(i).type()), i);
        const QString key = all.at(i).keyName();
        // The index is printed here because there is no key to name the faulty entry; the check
        // after it can print the key itself.
        QVERIFY2(!key.isEmpty(), qPrintable(QString::number(i)));
        // Two entries with one key could not both be found again, since fromKey() returns a single
        // type.
        QVERIFY2(!keys.contains(key), qPrintable(key));
        keys.insert(key);
        // Every key finds itself; a plain key may not hide behind an "ocpp/" one before it.
        QCOMPARE(Setting::fromKey(key), all.at(i).type());
        // Asks only that a default exists: an empty text is a valid QVariant and passes, as for
        // SystemProductSerial.
        QVERIFY(all.at(i).defaultValue().isValid());
    }
    QCOMPARE(Setting().type(), Setting::Invalid);
}

void TestSetting::entries_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("storage");
    QTest::addColumn<QVariant>("defaultValue");
    // Takes the default as a QVariant so that one column can hold numbers and texts: 16 arrives as
    // an int, "modbus" as a QString. The storage class is a plain number, so reordering that enum
    // would break these rows.
    auto row = [](const char* name, Setting::Type type, const char* key, int storage,
                  const QVariant& value) {
        QTest::newRow(name) << int(type) << QString::fromLatin1(key) << storage << value;
    };
    row("first", Setting::AllowOfflineTxForUnknownId, "ocpp/AllowOfflineTxForUnknownId", 0, 1);
    row("outlet size", Setting::OutletSize, "outlet/size", 1, 2);
    row("fuse", Setting::Fuse, "fuse", 0, 16);
    row("localcontroller", Setting::LocalController, "localcontroller", 0, 0);
    row("home meter type", Setting::KNHomeMeterType, "KNHomeMeterType", 0, "modbus");
    row("availability", Setting::Availability, "availability", 0,
        "0.Operative, 1.Operative, 2.Operative");
    row("minimum current", Setting::EvseMinCurrent, "Evse/EvseMinCurrent", 0, 2);
    row("zeready", Setting::ZeReady, "zeready", 0, 0);
    row("demo", Setting::Demo, "demo", 0, 0);
    row("max keys", Setting::GetConfigurationMaxKeys, "GetConfigurationMaxKeys", 3,
        "number of parameters");
    row("hil mode", Setting::DevelopmentHilMode, "development/HilMode", 1, 0);
    row("hw_rev", Setting::HwRev, "hw_rev", 2, "N/A");
    row("mfgdate", Setting::MfgDate, "mfgdate", 2, "N/A");
    row("serialno", Setting::SerialNo, "serialno", 2, "N/A");
    row("vendor", Setting::ChargingStationVendor, "ChargingStationVendor", 3, "N/A");
    row("meter", Setting::Outlet1EnergyMeter, "outlet/1/energymeter", 1, -1);
    row("outlet 1 fuse", Setting::Outlet1Fuse, "outlet/1/fuse", 1, 16);
    row("plc modem", Setting::Outlet2PlcModem, "outlet/2/plc_modem", 0, "none");
    row("evse id", Setting::Outlet2EvseId, "outlet/2/evse_id", 0, "ZZ000E2");
    row("charge mode", Setting::Outlet1ChargeModePriority, "outlet/1/charge_mode_priority", 0,
        "only_basic");
    row("endpoint", Setting::Endpoint, "endpoint", 0, "wss://ocpp.orvex.example/Ocpp/websocket");
    // The default is the text "true" and not a bool; the type comparison in entries() tells them
    // apart.
    row("rfid format", Setting::SystemRfidFormat, "system/rfid_format", 1, "true");
    row("empty text", Setting::SystemProductSerial, "system/ProductSerial", 1, "");
    row("baud rate", Setting::ModbusBaudRate, "modbus/baudrate", 1, 9600);
    row("last", Setting::ModbusDebug, "modbus/debug", 1, 0);
}

void TestSetting::entries()
{
    QFETCH(int, type);
    QFETCH(QString, key);
    QFETCH(int, storage);
    QFETCH(QVariant, defaultValue);
    const Setting setting(Setting::Type{type});
    QCOMPARE(setting.keyName(), key);
    QCOMPARE(int(setting.storage()), storage);
    // Ints stay ints and texts texts: a reader converts them itself.
    QCOMPARE(setting.defaultValue().typeId(), defaultValue.typeId());
    // Equality alone would be too weak, because QVariant treats equal numbers of different numeric
    // types, such as int 2 and double 2.0, as the same value.
    QCOMPARE(setting.defaultValue(), defaultValue);
}

void TestSetting::outsideRegistry_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("end of keys") << int(Setting::KeyRangeEnd);
    QTest::newRow("no such setting") << int(Setting::Invalid);
    QTest::newRow("negative") << -1;
    QTest::newRow("far out") << 100000;
}

void TestSetting::outsideRegistry()
{
    QFETCH(int, type);
    // Braces accept an int here only because the enum has a fixed underlying type, which also
    // makes -1 and 100000 legal values to pass.
    const Setting::Type number{type};
    // -1 lies below the first entry and 100000 above the last; both ends have to give the same
    // neutral answers.
    QVERIFY(Setting::keyName(number).isEmpty());
    QCOMPARE(Setting::storage(number), Setting::Virtual);
    QVERIFY(!Setting::defaultValue(number).isValid());
}

void TestSetting::fromKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << "fuse" << int(Setting::Fuse);
    // A key that is registered without the prefix is also found with it: "ocpp/fuse" leads to the
    // entry "fuse".
    QTest::newRow("plain key behind ocpp/") << "ocpp/fuse" << int(Setting::Fuse);
    QTest::newRow("heartbeat behind ocpp/")
        << "ocpp/HeartbeatInterval" << int(Setting::HeartbeatInterval);
    QTest::newRow("ocpp key") << "ocpp/MinimumStatusDuration"
                              << int(Setting::MinimumStatusDuration);
    // The reverse does not hold. The registered key is "ocpp/AllowOfflineTxForUnknownId", and its
    // bare name is not found.
    QTest::newRow("ocpp key without prefix")
        << "AllowOfflineTxForUnknownId" << int(Setting::Invalid);
    QTest::newRow("other case") << "Fuse" << int(Setting::Invalid);
    // At most one prefix is dropped, which leaves "ocpp/fuse", and no entry has that key.
    QTest::newRow("two prefixes") << "ocpp/ocpp/fuse" << int(Setting::Invalid);
    QTest::newRow("per outlet") << "outlet/2/plc_capable" << int(Setting::Outlet2PlcCapable);
    QTest::newRow("port without settings") << "outlet/3/plc_capable" << int(Setting::Invalid);
    QTest::newRow("empty") << "" << int(Setting::Invalid);
}

void TestSetting::fromKey()
{
    QFETCH(QString, key);
    QFETCH(int, expected);
    QCOMPARE(int(Setting::fromKey(key)), expected);
}

void TestSetting::ocppKey_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("ocppKey");
    // This entry has a name of its own towards OCPP; nothing in its key "outlet/size" would lead
    // to it.
    QTest::newRow("connectors") << int(Setting::OutletSize) << "NumberOfConnectors";
    // The key "outlet/1/fuse" gets "platform/" in front, unlike the station-wide "fuse" further
    // down, so the two stay distinct.
    QTest::newRow("platform file") << int(Setting::Outlet1Fuse) << "platform/outlet/1/fuse";
    QTest::newRow("ocpp prefix dropped")
        << int(Setting::MinimumStatusDuration) << "MinimumStatusDuration";
    QTest::newRow("plain") << int(Setting::Fuse) << "fuse";
    QTest::newRow("environment map") << int(Setting::SerialNo) << "serialno";
    QTest::newRow("virtual") << int(Setting::ChargeProfileMaxStackLevel)
                             << "ChargeProfileMaxStackLevel";
}

void TestSetting::ocppKey()
{
    QFETCH(int, type);
    QFETCH(QString, ocppKey);
    QCOMPARE(Setting::ocppKey(Setting::Type{type}), ocppKey);
    // The way back has to end at the same number, so two settings must not share an OCPP key, not
    // even in different letter case.
    QCOMPARE(int(Setting::fromOcppKey(ocppKey)), type);
    // Letter case does not count, as in the station controller's look-up.
    QCOMPARE(int(Setting::fromOcppKey(ocppKey.toUpper())), type);
}

void TestSetting::chargeBoxIdentityMadeOnEveryRead()
{
    const QString first = Setting::defaultValue(Setting::ChargeBoxIdentity).toString();
    const QString second = Setting::defaultValue(Setting::ChargeBoxIdentity).toString();
    // 36 characters are a UUID's 32 hex digits and 4 hyphens, without the braces QUuid adds by
    // default.
    QCOMPARE(first.size(), 36);
    QVERIFY(!QUuid::fromString(first).isNull());
    // Since two reads differ, a caller that needs a lasting identity has to keep the value it got
    // first.
    QVERIFY(first != second);
}

QTEST_GUILESS_MAIN(TestSetting)
#include "tst_outletsetting.moc"
