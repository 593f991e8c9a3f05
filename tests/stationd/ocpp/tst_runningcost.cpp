// The central system's tariff records: the running cost from them at a later moment, reading
// them from the data transfer with its field errors, the meter-value triggers and the station's
// default price.

#include "configstore.h"
#include "messagelog.h"
#include "ocppfields.h"
#include "runningcostinfo.h"

#include <QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<double>)

namespace {
// Given in UTC so that the result does not depend on the time zone of the machine.
const QDateTime T(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// Charged 2.00 up to 1 kWh at T.
RunningCostInfo charging()
{
    RunningCostInfo info;
    info.transactionId = 1;
    info.timestamp = T;
    // The record counts in Wh, while calculateCost() takes kWh: 1000 here is the 1 kWh from which
    // further energy is charged.
    info.meterValue = 1000;
    info.cost = 2.0;
    info.state = QStringLiteral("Charging");
    // Price per kWh, per hour and flat fee, in that order.
    info.chargingPrice = ChargingPrice{0.3, 1.2, 0.5};
    return info;
}
} // namespace

class TestRunningCost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void calculateCost_data();
    void calculateCost();
    void parseRunningCost();
    void parseErrors_data();
    void parseErrors();
    void triggers();
    void defaultPrice_data();
    void defaultPrice();
};

void TestRunningCost::calculateCost_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("idle");       // an idle price {10 min grace, 2.00 per hour}
    QTest::addColumn<bool>("nextPeriod"); // at T + 1 h, begun at 6 kWh
    QTest::addColumn<int>("minutes");     // at = T + minutes
    QTest::addColumn<double>("meterKWh");
    QTest::addColumn<double>("cost");

    // 10 kWh at 0.3 is 3.0, half an hour at 1.2 is 0.6, and the fee is 0.5; with the 2.0 already
    // charged that makes 6.1.
    QTest::newRow("charging") << "Charging" << false << false << 30 << 11.0 << 6.1;
    // The state is compared with its case, so "charging" counts as idle. Without an idle price
    // nothing is added to the 2.0.
    QTest::newRow("other case is idle, no idle price")
        << "charging" << false << false << 30 << 11.0 << 2.0;
    // Of the 40 minutes 10 are free; the other 30 at 2.00 per hour add 1.00.
    QTest::newRow("idle beyond the grace") << "Idle" << true << false << 40 << 11.0 << 3.0;
    QTest::newRow("idle within the grace") << "Idle" << true << false << 5 << 11.0 << 2.0;
    // 5 kWh over 1 h with its fee, then 3 kWh over 30 min at 0.4/kWh, 1.0/h with its own fee.
    QTest::newRow("two charging periods")
        << "Charging" << false << true << 90 << 9.0 << 2.0 + (1.5 + 1.2 + 0.5) + (1.2 + 0.5 + 0.25);
    // At exactly T + 60 min the new period has already begun. It has no energy and no time yet,
    // but its flat fee of 0.25 is due.
    QTest::newRow("charging at the period's start is in two periods")
        << "Charging" << false << true << 60 << 6.0 << 2.0 + (1.5 + 1.2 + 0.5) + 0.25;
    // Idle: 50 min of the first span and 20 min of the second at 4.00 per hour.
    QTest::newRow("two idle periods")
        << "Idle" << true << true << 90 << 9.0 << 2.0 + 50.0 / 60 * 2.0 + 20.0 / 60 * 4.0;
    // A moment before the record's timestamp adds nothing, not even the flat fee, and gives no
    // negative time cost.
    QTest::newRow("before the central system's time")
        << "Charging" << false << false << -5 << 11.0 << 2.0;
    // A silent meter reads 0 kWh: what was charged stays.
    QTest::newRow("meter below the start")
        << "Charging" << false << false << 30 << 0.0 << 2.0 + 0.6 + 0.5;
}

void TestRunningCost::calculateCost()
{
    QFETCH(QString, state);
    QFETCH(bool, idle);
    QFETCH(bool, nextPeriod);
    QFETCH(int, minutes);
    QFETCH(double, meterKWh);
    QFETCH(double, cost);
    RunningCostInfo info = charging();
    info.state = state;
    if (idle)
        info.idlePrice = IdlePrice{10, 2.0};
    // Fields in order: start, charging price, idle price and the meter at the start. That last
    // value is in kWh, unlike meterValue, and divides the energy between the periods: from 1 to 6
    // kWh in the first, from 6 to 9 kWh in the second.
    if (nextPeriod)
        info.nextPeriod =
            NextPeriod{T.addSecs(3600), ChargingPrice{0.4, 1.0, 0.25}, IdlePrice{10, 4.0}, 6.0};
    // QCOMPARE compares doubles with a relative tolerance, so the sums in the table need not match
    // to the last bit.
    QCOMPARE(info.calculateCost(meterKWh, T.addSecs(minutes * 60)), cost);
}

void TestRunningCost::parseRunningCost()
{
    // The parser refuses a next period that is not in the future, so the time is taken from the
    // clock. A fixed date would make this test fail once it had passed.
    const QDateTime ahead = QDateTime::currentDateTimeUtc().addSecs(3600);
    const QByteArray text =
        R"({"transactionId": 12, "timestamp": "2024-05-01T12:00:00Z", "meterValue": 1500,
            "cost": 1.25, "state": "Charging", "chargingPrice": {"kWhPrice": 0.3},
            "idlePrice": {}, "nextPeriod": {"atTime": ")" +
        ahead.toString(Qt::ISODate).toLatin1() + R"(", "chargingPrice": {"flatFee": 1},
            "idlePrice": {"graceMinutes": 5, "hourPrice": 2}},
            "triggerMeterValue": {"atEnergykWh": 10, "atCPStatus": ["Finishing"]}})";
    const RunningCostInfo info = Ocpp::parseRunningCost(json(text));
    QCOMPARE(info.transactionId, 12);
    QCOMPARE(info.timestamp, T);
    QCOMPARE(info.meterValue, 1500);
    QCOMPARE(info.cost, 1.25);
    QVERIFY(info.isCharging());
    QCOMPARE(info.chargingPrice.kWhPrice, std::optional<double>(0.3));
    // Prices that were not sent stay unset and do not turn into zero.
    QVERIFY(!info.chargingPrice.hourPrice && !info.chargingPrice.flatFee);
    // An empty idle price: no grace, no hour price, never any cost.
    QVERIFY(info.idlePrice);
    QCOMPARE(info.idlePrice->graceMinutes, 0);
    QVERIFY(!info.idlePrice->hourPrice);
    QCOMPARE(info.idlePrice->calculatePrice(T, T.addSecs(7200)), 0.0);
    QVERIFY(info.nextPeriod);
    // Compared in whole seconds, because Qt::ISODate writes no milliseconds while the clock value
    // has them.
    QCOMPARE(info.nextPeriod->atTime.toSecsSinceEpoch(), ahead.toSecsSinceEpoch());
    QCOMPARE(info.nextPeriod->chargingPrice.flatFee, std::optional<double>(1.0));
    QCOMPARE(info.nextPeriod->idlePrice->graceMinutes, 5);
    // The message has no meter value for the start of the next period, so it is 0 after parsing.
    QCOMPARE(info.nextPeriod->meterAtPeriodStart, 0.0);
    QVERIFY(info.triggerMeterValue);
    // Each trigger is optional by itself: the two that were not sent must stay unset, since a 0
    // would be a real limit.
    QVERIFY(!info.triggerMeterValue->atTime && !info.triggerMeterValue->atPowerkW);
    QCOMPARE(info.triggerMeterValue->atEnergykWh, std::optional<double>(10.0));
    QCOMPARE(*info.triggerMeterValue->atCPStatus, QStringList{"Finishing"});
}

void TestRunningCost::parseErrors_data()
{
    // A null value stands for taking the key out of the record; parseErrors() does that.
    QTest::addColumn<QByteArray>("replace"); // key and value put into a sound record
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    const QString type = QStringLiteral("TypeConstraintViolation");
    // A missing required field is OCPP-J's OccurenceConstraintViolation.
    const QString occurence = QStringLiteral("OccurenceConstraintViolation");
    QTest::newRow("no transaction id") << QByteArray(R"("transactionId": null)") << occurence
                                       << "Required field 'transactionId' is missing";
    QTest::newRow("fractional meter value") << QByteArray(R"("meterValue": 1000.5)") << type
                                            << "Field 'meterValue' does not contain an integer";
    QTest::newRow("timestamp a number")
        << QByteArray(R"("timestamp": 5)") << type << "Field 'timestamp' does not contain a string";
    // Month 13 has the right shape but is no date, so checking the pattern alone would not be
    // enough.
    QTest::newRow("timestamp no date")
        << QByteArray(R"("timestamp": "2024-13-01T12:00:00Z")") << type
        << "Field 'timestamp' does not contain a well formed date-time string";
    QTest::newRow("cost a text") << QByteArray(R"("cost": "1")") << type
                                 << "Field 'cost' does not contain a double";
    QTest::newRow("charging price not an object")
        << QByteArray(R"("chargingPrice": 1)") << type
        << "Field 'chargingPrice' does not contain an object";
    QTest::newRow("past next period")
        << QByteArray(R"("nextPeriod": {"atTime": "2001-01-01T00:00:00Z", "chargingPrice": {}})")
        << "PropertyConstraintViolation"
        << "Field 'atTime' does not contain a future date";
    // The far year passes the check for a future date, which leaves the missing charging price as
    // the field to be reported.
    QTest::newRow("next period without prices")
        << QByteArray(R"("nextPeriod": {"atTime": "2999-01-01T00:00:00Z"})") << occurence
        << "Required field 'chargingPrice' is missing";
    QTest::newRow("status not a list") << QByteArray(R"("triggerMeterValue": {"atCPStatus": "x"})")
                                       << type << "Field 'atCPStatus' does not contain an array";
    QTest::newRow("status list with a number")
        << QByteArray(R"("triggerMeterValue": {"atCPStatus": ["Charging", 3]})") << type
        << "Element within array 'atCPStatus' is not a string";
    // The error names the inner field without its parent: "graceMinutes", not
    // "idlePrice.graceMinutes". The rows for nextPeriod and triggerMeterValue expect the same.
    QTest::newRow("grace minutes fractional")
        << QByteArray(R"("idlePrice": {"graceMinutes": 1.5})") << type
        << "Field 'graceMinutes' does not contain an integer";
}

void TestRunningCost::parseErrors()
{
    QFETCH(QByteArray, replace);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // This record is valid as it stands, with an empty charging price, so the error can only come
    // from the one key that a row changes.
    QJsonObject object = json(R"({"transactionId": 1, "timestamp": "2024-05-01T12:00:00Z",
        "meterValue": 0, "cost": 0, "state": "Charging", "chargingPrice": {}})");
    const QJsonObject changed = json("{" + replace + "}");
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        // Removing the key gives a record in which the field is absent, rather than one that holds
        // a JSON null.
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    // Both the code and the description go back to the central system, so both are compared
    // exactly. A record that is accepted without an exception ends at QFAIL.
    try {
        Ocpp::parseRunningCost(object);
        QFAIL("no error raised");
    } catch (const Ocpp::OcppWsError::Error& error) {
        QCOMPARE(error.errorCode(), code);
        QCOMPARE(error.errorDescription(), message);
    }
}

void TestRunningCost::triggers()
{
    // Fields in order: time, energy in kWh, power in kW, and the list of statuses.
    const TriggerMeterValue below{{}, 10.0, -1.0, QStringList{"Charging"}};
    const TriggerMeterValue above{{}, {}, 7.0, {}};
    // Energy has to exceed its limit: 10.0 against a limit of 10.0 does not fire, 10.01 does.
    QVERIFY(!below.atEnergyReached(10.0));
    QVERIFY(below.atEnergyReached(10.01));
    // The sign of the power limit gives its direction. With -1.0 the test fires at or below the
    // limit, so -1.5 and -1.0 do and 0.0 does not; with 7.0 it fires at or above, so 7.0 does and
    // 6.9 does not.
    QVERIFY(below.atPowerReached(-1.5));
    QVERIFY(below.atPowerReached(-1.0));
    QVERIFY(!below.atPowerReached(0.0));
    QVERIFY(above.atPowerReached(7.0));
    QVERIFY(!above.atPowerReached(6.9));
    QVERIFY(below.atCpStatusMatches(QStringLiteral("Charging")));
    // Status texts are matched with their case.
    QVERIFY(!below.atCpStatusMatches(QStringLiteral("charging")));
    // Unset tests never fire.
    QVERIFY(!above.atEnergyReached(1000));
    QVERIFY(!above.atCpStatusMatches(QStringLiteral("Charging")));
    // An unset power limit must not be taken for 0, which a reading of 0 would reach.
    QVERIFY(!TriggerMeterValue().atPowerReached(0));
}

void TestRunningCost::defaultPrice_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("priceText");
    QTest::addColumn<QString>("offline"); // "-": none
    QTest::addColumn<bool>("chargingPrice");
    QTest::addColumn<QString>("logged");

    QTest::newRow("none") << QByteArray() << ""
                          << "-" << false << "";
    // Text that is not JSON gives the same empty price as no setting at all, although the setting
    // itself accepts it.
    QTest::newRow("no JSON") << QByteArray("free parking") << ""
                             << "-" << false << "";
    // The hour price of 0 counts as given. A charging price needs its three parts to be present,
    // not to be non-zero.
    QTest::newRow("complete")
        << QByteArray(R"({"priceText": "0.30/kWh", "priceTextOffline": "ask",)"
                      R"( "chargingPrice": {"kWhPrice": 0.3, "hourPrice": 0, "flatFee": 1}})")
        << "0.30/kWh"
        << "ask" << true << "";
    // One part of three is not enough: the charging price is dropped as a whole and logged, while
    // the price text beside it is kept.
    QTest::newRow("charging price incomplete")
        << QByteArray(R"({"priceText": "0.30/kWh", "chargingPrice": {"kWhPrice": 0.3}})")
        << "0.30/kWh"
        << "-" << false << "failed to extract DefaultPrice.chargingPrice";
    // Without the main text the rest is dropped too: the offline text "ask" was sent, yet none is
    // expected.
    QTest::newRow("no price text")
        << QByteArray(R"({"priceTextOffline": "ask", "chargingPrice": {}})") << ""
        << "-" << false << "failed to extract DefaultPrice.priceText";
}

void TestRunningCost::defaultPrice()
{
    QFETCH(QByteArray, setting);
    QFETCH(QString, priceText);
    QFETCH(QString, offline);
    QFETCH(bool, chargingPrice);
    QFETCH(QString, logged);
    // getDefaultPriceFromSettings() takes no argument, so the store has to exist and hold the
    // setting before the call.
    ConfigStore config({}, QByteArrayLiteral("[outlet]\nsize=1\n"));
    QVERIFY(config.manager->setValue(Setting::AdhocDefaultPrice, QString::fromUtf8(setting)));
    MessageLog log;
    const DefaultPrice price = Ocpp::getDefaultPriceFromSettings();
    QCOMPARE(price.priceText, priceText);
    // The "-" tells a missing offline text from one that is present but empty.
    QCOMPARE(price.priceTextOffline.value_or(QStringLiteral("-")), offline);
    QCOMPARE(bool(price.chargingPrice), chargingPrice);
    if (chargingPrice)
        QCOMPARE(price.chargingPrice->flatFee, 1.0);
    bool found = false;
    // Every string contains the empty string, so an empty expectation is ruled out first. Rows
    // without an expected message therefore say nothing about what was logged.
    for (const MessageLog::Entry& entry : log.entries())
        found |= !logged.isEmpty() && entry.text.contains(logged);
    QCOMPARE(found, !logged.isEmpty());
}

QTEST_GUILESS_MAIN(TestRunningCost)
#include "tst_runningcost.moc"
