/*
 * Feeds QVariants, as a settings file or a default could supply them, into SettingValue and checks
 * both the result and the log. The four enum conversions share one pattern: a row holds the input,
 * the expected number and the exact lines logged, with an empty list demanding silence. The
 * remaining tests cover the meter name check and the plain bool, int and text conversions, which
 * are checked for their results alone.
 */
#include "loggedlines.h"
#include "settingvalue.h"

#include <QTest>

// The typed conversions of a setting's value, with what they log for values they do not know.
class TestSettingValue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void energyMeterType_data();
    void energyMeterType();
    void lockEngineType_data();
    void lockEngineType();
    void connectorType_data();
    void connectorType();
    void kirnetType_data();
    void kirnetType();
    void knAirMeter_data();
    void knAirMeter();
    void plainConversions_data();
    void plainConversions();
};

void TestSettingValue::energyMeterType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("logged");
    // The message without its value; each row fills in %1. The whole line is compared, so the
    // function signature within it is part of the expectation.
    const QString critical =
        QStringLiteral("<3>[default] EnergyMeterType SettingValue::toEnergyMeterType() const "
                       "Unknown energy meter type: %1");
    // -1 is a known value meaning no meter and therefore logs nothing, although unknown numbers
    // end at -1 as well. Only the log tells the two apart.
    QTest::newRow("none") << QVariant(-1) << -1 << QStringList{};
    QTest::newRow("platform") << QVariant(0) << 0 << QStringList{};
    // Numbers may arrive as text, and "2" has to behave like 2.
    QTest::newRow("modbus as text") << QVariant("2") << 2 << QStringList{};
    QTest::newRow("control unit") << QVariant(3) << 3 << QStringList{};
    QTest::newRow("highest") << QVariant(4) << 4 << QStringList{};
    // 4 is the highest known type, so 5 is the first number above the range and -2 the first below
    // it.
    QTest::newRow("too high") << QVariant(5) << -1 << QStringList{critical.arg(5)};
    QTest::newRow("too low") << QVariant(-2) << -1 << QStringList{critical.arg(-2)};
    // A text that is no number gives 0, not the -1 of an unknown number, and is logged all the
    // same. Texts appear in quotes in the line, numbers bare, hence the escaped quotes.
    QTest::newRow("no number") << QVariant("abc") << 0
                               << QStringList{critical.arg(QStringLiteral("\"abc\""))};
    QTest::newRow("empty") << QVariant("") << 0
                           << QStringList{critical.arg(QStringLiteral("\"\""))};
}

void TestSettingValue::energyMeterType()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QFETCH(QStringList, logged);
    LoggedLines log;
    // The conversion has to run before the log is read; the capture already stands, so an
    // unexpected line fails the row too.
    QCOMPARE(int(SettingValue(value).toEnergyMeterType()), expected);
    QCOMPARE(log.lines(), logged);
}

void TestSettingValue::lockEngineType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("logged");
    const QString critical =
        QStringLiteral("<3>[default] PlugLockEngine SettingValue::toLockEngineType() const "
                       "Unknown lock type: %1");
    QTest::newRow("0") << QVariant(0) << 0 << QStringList{};
    QTest::newRow("3 as text") << QVariant("3") << 3 << QStringList{};
    // Known lock types end at 3. Numbers on either side fall back to 0, whereas energy meters fall
    // back to -1.
    QTest::newRow("4") << QVariant(4) << 0 << QStringList{critical.arg(4)};
    QTest::newRow("-1") << QVariant(-1) << 0 << QStringList{critical.arg(-1)};
    // The result 0 equals that of a proper 0, so the logged line is the only sign that the text
    // was not understood.
    QTest::newRow("no number") << QVariant("x") << 0
                               << QStringList{critical.arg(QStringLiteral("\"x\""))};
}

void TestSettingValue::lockEngineType()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QFETCH(QStringList, logged);
    LoggedLines log;
    QCOMPARE(int(SettingValue(value).toLockEngineType()), expected);
    QCOMPARE(log.lines(), logged);
}

void TestSettingValue::connectorType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("logged");
    const QString critical = QStringLiteral(
        "<3>[default] EvseManagerTypes::ConnectorType SettingValue::toConnectorType() const "
        "Invalid connector type: %1");
    QTest::newRow("schuko") << QVariant(0) << 0 << QStringList{};
    QTest::newRow("cable as text") << QVariant("2") << 2 << QStringList{};
    QTest::newRow("socket outlet") << QVariant(3) << 3 << QStringList{};
    // The first number past the known range 0 to 3: it is logged and becomes 0, the same result as
    // the "schuko" row.
    QTest::newRow("4") << QVariant(4) << 0 << QStringList{critical.arg(4)};
    QTest::newRow("-1") << QVariant(-1) << 0 << QStringList{critical.arg(-1)};
    // A text that is no number counts as 0, quietly.
    QTest::newRow("no number") << QVariant("type2") << 0 << QStringList{};
}

void TestSettingValue::connectorType()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QFETCH(QStringList, logged);
    LoggedLines log;
    QCOMPARE(int(SettingValue(value).toConnectorType()), expected);
    QCOMPARE(log.lines(), logged);
}

void TestSettingValue::kirnetType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("logged");
    // The two blanks before %1 belong to the expected text; the comparison is exact.
    const QString critical = QStringLiteral("<3>[default] KirnetType SettingValue::toKirnetType() "
                                            "const Invalid parameter for KirnetType:  %1");
    QTest::newRow("local") << QVariant(0) << 0 << QStringList{};
    QTest::newRow("full as text") << QVariant("1") << 1 << QStringList{};
    QTest::newRow("home") << QVariant(2) << 2 << QStringList{};
    // Known values are 0, 1 and 2, so 3 and -1 mark both edges and fall back to 0.
    QTest::newRow("3") << QVariant(3) << 0 << QStringList{critical.arg(3)};
    QTest::newRow("-1") << QVariant(-1) << 0 << QStringList{critical.arg(-1)};
}

void TestSettingValue::kirnetType()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QFETCH(QStringList, logged);
    LoggedLines log;
    QCOMPARE(int(SettingValue(value).toKirnetType()), expected);
    QCOMPARE(log.lines(), logged);
}

void TestSettingValue::knAirMeter_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("knair") << QVariant("knair") << true;
    // Letter case is ignored, but the next row shows that blanks are not trimmed: "knair " is a
    // different text.
    QTest::newRow("capitals") << QVariant("KNAir") << true;
    QTest::newRow("blank after") << QVariant("knair ") << false;
    QTest::newRow("modbus") << QVariant("modbus") << false;
    // An invalid QVariant stands for a missing value and must count as some other meter.
    QTest::newRow("nothing") << QVariant() << false;
}

void TestSettingValue::knAirMeter()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    QCOMPARE(SettingValue(value).isKnAirMeter(), expected);
}

void TestSettingValue::plainConversions_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<QString>("asText");
    QTest::newRow("int") << QVariant(16) << true << 16 << "16";
    QTest::newRow("zero") << QVariant(0) << false << 0 << "0";
    QTest::newRow("number text") << QVariant("32") << true << 32 << "32";
    // Follows QVariant's rule for texts: false for an empty text, "0" and "false" in any letter
    // case, true for the rest. The int conversion is separate, so "yes" is true and yet 0.
    QTest::newRow("yes") << QVariant("yes") << true << 0 << "yes";
    QTest::newRow("on") << QVariant("on") << true << 0 << "on";
    QTest::newRow("False") << QVariant("False") << false << 0 << "False";
    QTest::newRow("0 text") << QVariant("0") << false << 0 << "0";
    QTest::newRow("empty text") << QVariant("") << false << 0 << "";
    // A missing value has to convert like an empty text: false, 0 and "".
    QTest::newRow("nothing") << QVariant() << false << 0 << "";
}

void TestSettingValue::plainConversions()
{
    QFETCH(QVariant, value);
    QFETCH(bool, asBool);
    QFETCH(int, asInt);
    QFETCH(QString, asText);
    // One object serves all three conversions, so none of them may alter the value for the next.
    const SettingValue setting(value);
    QCOMPARE(setting.toBool(), asBool);
    QCOMPARE(setting.toInt(), asInt);
    QCOMPARE(setting.toString(), asText);
}

QTEST_GUILESS_MAIN(TestSettingValue)
#include "tst_outletsettingvalue.moc"
