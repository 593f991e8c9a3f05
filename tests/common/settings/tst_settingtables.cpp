#include "tablekeys.h"

#include <QSet>
#include <QTest>

// The outlet daemon reads the station controller's files, so its table must name the same keys,
// in the same order, in the same files, with the same defaults, apart from the keys below.
class TestSettingTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sameKeysInSameOrder();
    void sameFileAndDefault_data();
    void sameFileAndDefault();
    void lookups_data();
    void lookups();
    void everyOcppKeyFindsItsKey_data();
    void everyOcppKeyFindsItsKey();

private:
    QList<TableKey> m_station;
    QList<TableKey> m_outlet;
};

namespace {

// The secrets and the derating minimum: the outlet daemon never reads them.
const QStringList OnlyInStation{
    "ocpp/AuthorizationKey",   "adhoc/WebPaymentsSharedSecret", "KirnetClientPresharedKey",
    "Automation/MqttPassword", "interface/wlan0/passphrase",    "development/derating_minimum",
    "ems/EhubPassword",
};
const QString OnlyInOutlet = QStringLiteral("Evse/EvseMinCurrent");

QStringList keysOf(const QList<TableKey>& table, const QStringList& without)
{
    QStringList keys;
    for (const TableKey& row : table) {
        if (!without.contains(row.key))
            keys << row.key;
    }
    return keys;
}

const TableKey* find(const QList<TableKey>& table, const QString& key)
{
    for (const TableKey& row : table) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

} // namespace

void TestSettingTables::initTestCase()
{
    m_station = vantrelKeys();
    m_outlet = portvaneKeys();
    QCOMPARE(m_station.size(), 267);
    QCOMPARE(m_outlet.size(), 261);
}

void TestSettingTables::sameKeysInSameOrder()
{
    // The list of differences is itself checked: each key is where it is said to be.
    for (const QString& key : OnlyInStation) {
        QVERIFY2(find(m_station, key), qPrintable(key));
        QVERIFY2(!find(m_outlet, key), qPrintable(key));
    }
    QVERIFY(find(m_outlet, OnlyInOutlet));
    QVERIFY(!find(m_station, OnlyInOutlet));

    QCOMPARE(keysOf(m_outlet, {OnlyInOutlet}), keysOf(m_station, OnlyInStation));
    // The outlet daemon's own key sits between "ups" and "meter_connection_timeout".
    const QStringList outlet = keysOf(m_outlet, {});
    const qsizetype own = outlet.indexOf(OnlyInOutlet);
    QCOMPARE(outlet.value(own - 1), QStringLiteral("ups"));
    QCOMPARE(outlet.value(own + 1), QStringLiteral("meter_connection_timeout"));
}

void TestSettingTables::sameFileAndDefault_data()
{
    QTest::addColumn<QString>("key");
    for (const TableKey& row : std::as_const(m_outlet)) {
        if (row.key != OnlyInOutlet)
            QTest::newRow(qPrintable(row.key)) << row.key;
    }
}

void TestSettingTables::sameFileAndDefault()
{
    QFETCH(QString, key);
    const TableKey* station = find(m_station, key);
    const TableKey* outlet = find(m_outlet, key);
    QVERIFY(station && outlet);
    QCOMPARE(outlet->storage, station->storage);
    // Same type too: an int default stays an int in both.
    QCOMPARE(outlet->defaultValue.typeId(), station->defaultValue.typeId());
    QCOMPARE(outlet->defaultValue, station->defaultValue);
}

void TestSettingTables::lookups_data()
{
    QTest::addColumn<bool>("ocpp");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    struct Case {
        const char* name;
        bool ocpp;
        const char* text;
        const char* key;
    };
    // The same rule on both tables: an OCPP name is matched whatever its letter case, a key
    // text only exactly.
    const Case both[] = {
        {"ocpp: as named", true, "HeartbeatInterval", "HeartbeatInterval"},
        {"ocpp: lower case", true, "heartbeatinterval", "HeartbeatInterval"},
        {"ocpp: upper case, prefix dropped", true, "MINIMUMSTATUSDURATION",
         "ocpp/MinimumStatusDuration"},
        {"ocpp: outlet count", true, "numberofconnectors", "outlet/size"},
        {"ocpp: platform key, mixed case", true, "Platform/Outlet/1/FUSE", "outlet/1/fuse"},
        {"ocpp: key text with prefix", true, "ocpp/HeartbeatInterval", ""},
        {"ocpp: key text of outlet count", true, "outlet/size", ""},
        {"ocpp: platform key without platform/", true, "outlet/1/fuse", ""},
        {"ocpp: empty", true, "", ""},
        {"key: exact", false, "ocpp/MinimumStatusDuration", "ocpp/MinimumStatusDuration"},
        {"key: plain key behind ocpp/", false, "ocpp/fuse", "fuse"},
        {"key: other case", false, "Fuse", ""},
        {"key: lower case", false, "ocpp/minimumstatusduration", ""},
        {"key: OCPP name", false, "NumberOfConnectors", ""},
    };
    for (const char* table : {"vantrel", "portvane"}) {
        for (const Case& c : both) {
            QTest::addRow("%s %s", table, c.name)
                << c.ocpp << QString::fromLatin1(c.text) << QString::fromLatin1(c.key);
        }
    }
    // Each table names its keys its own way; the look-up rule is still the one above.
    QTest::newRow("vantrel ocpp: adhoc prefix dropped") << true << "webpaymentsENABLED"
                                                        << "adhoc/WebPaymentsEnabled";
    QTest::newRow("portvane ocpp: adhoc prefix kept") << true << "ADHOC/webpaymentsenabled"
                                                      << "adhoc/WebPaymentsEnabled";
    QTest::newRow("portvane ocpp: adhoc name of the station") << true << "WebPaymentsEnabled"
                                                              << "";
}

void TestSettingTables::lookups()
{
    QFETCH(bool, ocpp);
    QFETCH(QString, text);
    const TableLookups table = QString::fromLatin1(QTest::currentDataTag()).startsWith("vantrel")
                                   ? vantrelLookups()
                                   : portvaneLookups();
    QTEST(ocpp ? table.fromOcppKey(text) : table.fromKey(text), "key");
}

void TestSettingTables::everyOcppKeyFindsItsKey_data()
{
    QTest::addColumn<bool>("vantrel");
    QTest::newRow("vantrel") << true;
    QTest::newRow("portvane") << false;
}

void TestSettingTables::everyOcppKeyFindsItsKey()
{
    QFETCH(bool, vantrel);
    const QList<TableKey>& keys = vantrel ? m_station : m_outlet;
    const TableLookups table = vantrel ? vantrelLookups() : portvaneLookups();
    QSet<QString> folded;
    for (const TableKey& row : keys) {
        QVERIFY2(!row.ocppKey.isEmpty(), qPrintable(row.key));
        QCOMPARE(table.fromOcppKey(row.ocppKey), row.key);
        QCOMPARE(table.fromOcppKey(row.ocppKey.toUpper()), row.key);
        QCOMPARE(table.fromOcppKey(row.ocppKey.toLower()), row.key);
        folded.insert(row.ocppKey.toCaseFolded());
    }
    // Ignoring case leaves no name to two keys.
    QCOMPARE(folded.size(), keys.size());
}

QTEST_GUILESS_MAIN(TestSettingTables)
#include "tst_settingtables.moc"
