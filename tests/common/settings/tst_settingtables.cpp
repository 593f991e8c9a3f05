#include "tablekeys.h"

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

QTEST_GUILESS_MAIN(TestSettingTables)
#include "tst_settingtables.moc"
