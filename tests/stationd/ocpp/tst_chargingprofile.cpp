// A ChargingProfile read into a schedule: the rules in their order, and the fields made.
#include "chargingprofile.h"
#include "ocppwserror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace {
// The Relative TxDefault profile; each row changes it.
QJsonObject baseProfile()
{
    return QJsonDocument::fromJson(
               "{\"chargingProfileId\":7,\"stackLevel\":0,\"chargingProfilePurpose\":"
               "\"TxDefaultProfile\",\"chargingProfileKind\":\"Relative\",\"chargingSchedule\":"
               "{\"chargingRateUnit\":\"A\",\"chargingSchedulePeriod\":[{\"startPeriod\":0,"
               "\"limit\":16}]}}")
        .object();
}

using Change = std::function<void(QJsonObject&)>;

void setInSchedule(QJsonObject& profile, const QString& key, const QJsonValue& value)
{
    QJsonObject schedule = profile.value("chargingSchedule").toObject();
    schedule.insert(key, value);
    profile.insert("chargingSchedule", schedule);
}

QJsonArray periods(int count, int firstStart = 0)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array << QJsonObject{{"startPeriod", i == 0 ? firstStart : i * 60}, {"limit", 10}};
    return array;
}
} // namespace
Q_DECLARE_METATYPE(Change)

class TestChargingProfile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void relativeTxDefault();
    void limitsAreCut_data();
    void limitsAreCut();
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
};

void TestChargingProfile::relativeTxDefault()
{
    const Schedule schedule = Ocpp::getSchedule(baseProfile());
    QCOMPARE(schedule.chargingProfileId(), 7);
    QCOMPARE(schedule.purpose(), Schedule::TxDefaultProfile);
    QCOMPARE(schedule.kind(), Schedule::Relative);
    QCOMPARE(schedule.chargingRateUnit(), Schedule::A);
    QCOMPARE(schedule.transactionId(), 0);
    QCOMPARE(schedule.duration(), 0);
    QCOMPARE(schedule.periods(), QList<SchedulePeriod>{SchedulePeriod(0, 16, 3)});
}

void TestChargingProfile::limitsAreCut_data()
{
    QTest::addColumn<double>("limit");
    QTest::addColumn<int>("amps");
    QTest::newRow("15.9") << 15.9 << 15;
    QTest::newRow("-0.5") << -0.5 << 0;
    QTest::newRow("-3.7") << -3.7 << -3;
}

void TestChargingProfile::limitsAreCut()
{
    QFETCH(double, limit);
    QFETCH(int, amps);
    QJsonObject profile = baseProfile();
    setInSchedule(profile, "chargingSchedulePeriod",
                  QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", limit}}});
    QCOMPARE(Ocpp::getSchedule(profile).periods().first().limit(), amps);
}

void TestChargingProfile::refused_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    const QString property = QStringLiteral("PropertyConstraintViolation");
    QTest::newRow("no chargingSchedule")
        << Change([](QJsonObject& p) { p.remove("chargingSchedule"); })
        << "OccurenceConstraintViolation"
        << "Required field 'chargingSchedule' is missing";
    QTest::newRow("stack level above the setting")
        << Change([](QJsonObject& p) { p.insert("stackLevel", 21); }) << property
        << "Stack level is above max";
    QTest::newRow("negative stack level")
        << Change([](QJsonObject& p) { p.insert("stackLevel", -1); }) << property
        << "Negative stack level is not supported";
    QTest::newRow("purpose in lower case")
        << Change([](QJsonObject& p) { p.insert("chargingProfilePurpose", "txprofile"); })
        << property << "txprofile is not a valid enum value";
    QTest::newRow("Recurring without recurrencyKind") << Change([](QJsonObject& p) {
        p.insert("chargingProfileKind", "Recurring");
        setInSchedule(p, "startSchedule", "2024-01-01T00:00:00Z");
    }) << property << "A Recurring schedule needs a recurrencyKind!";
    QTest::newRow("duration 0") << Change([](QJsonObject& p) { setInSchedule(p, "duration", 0); })
                                << property << "Profile can't be active due to duration==0";
    QTest::newRow("startSchedule on Relative")
        << Change([](QJsonObject& p) { setInSchedule(p, "startSchedule", "2024-01-01T00:00:00Z"); })
        << property << "startSchedule can't be set for a Relative schedule";
    QTest::newRow("Absolute without startSchedule")
        << Change([](QJsonObject& p) { p.insert("chargingProfileKind", "Absolute"); }) << property
        << "startSchedule is required for an Absolute/Recurring schedule";
    QTest::newRow("W") << Change([](QJsonObject& p) { setInSchedule(p, "chargingRateUnit", "W"); })
                       << property << "W is not supported";
    QTest::newRow("a") << Change([](QJsonObject& p) { setInSchedule(p, "chargingRateUnit", "a"); })
                       << property << "a is not a valid enum value";
    QTest::newRow("chargingSchedule as a number")
        << Change([](QJsonObject& p) { p.insert("chargingSchedule", 5); })
        << "TypeConstraintViolation"
        << "Field 'chargingSchedule' does not contain an object";
    QTest::newRow("periods not an array")
        << Change([](QJsonObject& p) { setInSchedule(p, "chargingSchedulePeriod", "x"); })
        << property << "chargingSchedulePeriod does not contain an array";
    QTest::newRow("one period more than the maximum")
        << Change([](QJsonObject& p) { setInSchedule(p, "chargingSchedulePeriod", periods(101)); })
        << property << "Too many periods, 101, in the charging schedule";
    QTest::newRow("too many, a malformed later period first")
        << Change([](QJsonObject& p) {
               QJsonArray list = periods(101);
               list[50] = QJsonObject{{"limit", 10}};
               setInSchedule(p, "chargingSchedulePeriod", list);
           })
        << "OccurenceConstraintViolation"
        << "Required field 'startPeriod' is missing";
    QTest::newRow("no periods") << Change([](QJsonObject& p) {
        setInSchedule(p, "chargingSchedulePeriod", QJsonArray());
    }) << property << "No periods, in the charging schedule";
    QTest::newRow("first period not at 0")
        << Change([](QJsonObject& p) { setInSchedule(p, "chargingSchedulePeriod", periods(2, 5)); })
        << property << "First startPeriod in chargingSchedulePeriod is not 0";
    QTest::newRow("minChargingRate as text")
        << Change([](QJsonObject& p) { setInSchedule(p, "minChargingRate", "6.0"); })
        << "TypeConstraintViolation"
        << "Field 'minChargingRate' does not contain a double";
    QTest::newRow("huge profile id")
        << Change([](QJsonObject& p) { p.insert("chargingProfileId", 4294967297.0); })
        << "TypeConstraintViolation"
        << "Field 'chargingProfileId' does not contain an integer";
}

void TestChargingProfile::refused()
{
    QFETCH(Change, change);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QJsonObject profile = baseProfile();
    change(profile);
    try {
        Ocpp::getSchedule(profile);
        QFAIL("accepted");
    } catch (const Ocpp::OcppWsError::Error& error) {
        QCOMPARE(error.errorCode(), code);
        QCOMPARE(error.errorDescription(), message);
    }
}

void TestChargingProfile::accepted_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<std::function<bool(const Schedule&)>>("holds");
    QTest::newRow("stack level at the setting")
        << Change([](QJsonObject& p) { p.insert("stackLevel", 20); })
        << std::function<bool(const Schedule&)>([](auto& s) { return s.stackLevel() == 20; });
    QTest::newRow("exactly the maximum of periods")
        << Change([](QJsonObject& p) { setInSchedule(p, "chargingSchedulePeriod", periods(100)); })
        << std::function<bool(const Schedule&)>([](auto& s) { return s.periods().size() == 100; });
    QTest::newRow("Daily on Absolute, transaction, phases") << Change([](QJsonObject& p) {
        p.insert("chargingProfileKind", "Absolute");
        p.insert("recurrencyKind", "Daily");
        p.insert("transactionId", 12);
        setInSchedule(p, "startSchedule", "2024-01-01T00:00:00Z");
        setInSchedule(
            p, "chargingSchedulePeriod",
            QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 8}, {"numberPhases", 1}}});
    }) << std::function<bool(const Schedule&)>([](auto& s) {
        return s.kind() == Schedule::Absolute && s.recurrencyKind() == Schedule::Daily &&
               s.transactionId() == 12 && s.startSchedule().isValid() &&
               s.periods().first() == SchedulePeriod(0, 8, 1);
    });
    QTest::newRow("minChargingRate has no effect")
        << Change([](QJsonObject& p) { setInSchedule(p, "minChargingRate", 6.0); })
        << std::function<bool(const Schedule&)>([](auto& s) { return s.minChargingRate() == 0; });
    QTest::newRow("validTo near the year 3000 is open")
        << Change([](QJsonObject& p) { p.insert("validTo", "2999-12-23T00:00:00"); })
        << std::function<bool(const Schedule&)>(
               [](auto& s) { return !s.storedValidTo().isValid(); });
    QTest::newRow("negative duration passes")
        << Change([](QJsonObject& p) { setInSchedule(p, "duration", -5); })
        << std::function<bool(const Schedule&)>([](auto& s) { return s.duration() == -5; });
}

void TestChargingProfile::accepted()
{
    using Holds = std::function<bool(const Schedule&)>;
    QFETCH(Change, change);
    QFETCH(Holds, holds);
    QJsonObject profile = baseProfile();
    change(profile);
    QVERIFY(holds(Ocpp::getSchedule(profile)));
}

QTEST_GUILESS_MAIN(TestChargingProfile)
#include "tst_chargingprofile.moc"
