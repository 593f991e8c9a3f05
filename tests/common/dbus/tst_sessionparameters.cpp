// Signed-metering session parameters: text limits, the bus dictionary and its lenient reading.

#include "sessionparameters.h"

#include <QTest>

using OcmfTypes::SessionParameters;
using Field = SessionParameters::TextField;

namespace {
// Collects "category: message" of every log line while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The list is static and outlives each capture, so lines from an earlier one are cleared.
        // Two captures alive at once would share it, and the second would wipe the lines of the
        // first.
        s_lines.clear();
        // Messages are not passed on to the previous handler, so expected warnings stay out of the
        // test output. The pointer is kept for the destructor.
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Runs also when a failing QVERIFY or QCOMPARE returns early, so the next test gets the normal
    // handler back.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        s_lines.append(QString::fromLatin1(context.category) + QStringLiteral(": ") + message);
    }
    // Static because a Qt message handler is a plain function pointer and has no object to store
    // into.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

const QString Category = QStringLiteral("dbus-common.OcmfTypes.SessionParameters: ");

// Builds the full captured line, category included. The comparison is exact, so the blank before
// the closing bracket counts: limit 18 ends in "(expected max 18 )".
QString tooLong(int limit)
{
    return Category + QStringLiteral("text is too long (expected max %1 )").arg(limit);
}
} // namespace

class TestSessionParameters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newInstanceMap();
    // QTest runs textLimits once for each row added here; the _data suffix makes the link.
    void textLimits_data();
    void textLimits();
    void lengthCountsUtf16Units();
    void invalidField();
    void fromVariantMap_data();
    void fromVariantMap();
    void roundTrip();
};

void TestSessionParameters::newInstanceMap()
{
    const QVariantMap map = SessionParameters().toVariantMap();
    // Seven integers and seven texts. With the 14 keys below each checked, the size also rules out
    // an extra key.
    QCOMPARE(map.size(), 14);
    const QStringList integers = {
        "identification_type", "identification_level", "rfid_assignment",       "ocpp_assignment",
        "iso15118_assignment", "plmn_assignment",      "cp_identification_type"};
    const QStringList texts = {"tariff_text",      "identification_data", "cp_identification_data",
                               "custom_text_long", "custom_text_1",       "custom_text_2",
                               "custom_text_3"};
    for (const QString& key : integers) {
        // The type check also catches a missing key: value() would then give an invalid QVariant,
        // which toInt() turns into 0 just the same.
        QCOMPARE(map.value(key).metaType(), QMetaType::fromType<qint32>());
        QCOMPARE(map.value(key).toInt(), 0);
    }
    for (const QString& key : texts) {
        QCOMPARE(map.value(key).metaType(), QMetaType::fromType<QString>());
        QCOMPARE(map.value(key).toString(), QString());
    }
}

void TestSessionParameters::textLimits_data()
{
    // The field travels as int, and textLimits casts it back to the enum.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("limit");
    QTest::newRow("tariff") << int(SessionParameters::TariffText) << "tariff_text" << 250;
    QTest::newRow("identification")
        << int(SessionParameters::IdentificationData) << "identification_data" << 40;
    QTest::newRow("cp identification")
        << int(SessionParameters::CpIdentificationData) << "cp_identification_data" << 40;
    QTest::newRow("long free text")
        << int(SessionParameters::CustomTextLong) << "custom_text_long" << 66;
    QTest::newRow("free text 1") << int(SessionParameters::CustomText1) << "custom_text_1" << 18;
    QTest::newRow("free text 2") << int(SessionParameters::CustomText2) << "custom_text_2" << 18;
    QTest::newRow("free text 3") << int(SessionParameters::CustomText3) << "custom_text_3" << 18;
}

void TestSessionParameters::textLimits()
{
    QFETCH(int, field);
    QFETCH(QString, key);
    QFETCH(int, limit);
    const Field textField = Field(field);
    QCOMPARE(SessionParameters::maxTextLength(textField), limit);

    SessionParameters parameters;
    // Exactly at the limit, which is still allowed: 250 characters pass for the tariff text, 251
    // do not.
    const QString longest(limit, QLatin1Char('x'));
    QVERIFY(parameters.setText(textField, longest));
    QCOMPARE(parameters.text(textField), longest);
    QCOMPARE(parameters.toVariantMap().value(key).toString(), longest);

    // One more is refused whole; the stored text stays.
    LogCapture log;
    QVERIFY(!parameters.setText(textField, longest + QLatin1Char('y')));
    // One warning for one refusal, and none from the accepted call, which ran before the capture
    // began.
    QCOMPARE(log.lines(), QStringList{tooLong(limit)});
    QCOMPARE(parameters.text(textField), longest);

    // Refused while unset: stays unset.
    SessionParameters fresh;
    QVERIFY(!fresh.setText(textField, QString(limit + 1, QLatin1Char('z'))));
    QCOMPARE(fresh.text(textField), QString());
}

void TestSessionParameters::lengthCountsUtf16Units()
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x8C"); // outside the BMP: two units
    SessionParameters parameters;
    // 40 characters, 42 code units.
    LogCapture log;
    // Counting characters would let this through, since 38 + 2 is exactly the limit of 40;
    // counting units gives 38 + 4.
    QVERIFY(!parameters.setIdentificationData(QString(38, QLatin1Char('a')) + emoji + emoji));
    QCOMPARE(log.lines(), QStringList{tooLong(40)});
    // 20 characters, 40 code units.
    QVERIFY(parameters.setIdentificationData(emoji.repeated(20)));
    QVERIFY(parameters.setTariffText(QString::fromUtf8("0,30 \xE2\x82\xAC/kWh"))); // BMP: one each
}

void TestSessionParameters::invalidField()
{
    LogCapture log;
    // A number outside the enum gets the limit 0 and a warning that names it.
    QCOMPARE(SessionParameters::maxTextLength(Field(7)), 0);
    QCOMPARE(log.lines(), QStringList{Category + QStringLiteral("invalid text field: 7")});

    SessionParameters parameters;
    QVERIFY(!parameters.setText(Field(-1), QStringLiteral("x")));
    // Comparing whole maps shows that the refused call wrote to none of the fields.
    QCOMPARE(parameters.toVariantMap(), SessionParameters().toVariantMap());
}

void TestSessionParameters::fromVariantMap_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QVariantMap>("expected"); // the keys that differ from the defaults
    // Compared as a whole list, so an unexpected extra warning fails the row too.
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("empty") << QVariantMap() << QVariantMap() << QStringList();
    QTest::newRow("integer sent as text") << QVariantMap{{"plmn_assignment", "3"}}
                                          << QVariantMap{{"plmn_assignment", 3}} << QStringList();
    // Neither "abc" nor a list converts to an integer. Both fields keep 0, and nothing is logged.
    QTest::newRow("integer that is no number")
        << QVariantMap{{"identification_type", "abc"}, {"ocpp_assignment", QVariantList{1}}}
        << QVariantMap() << QStringList();
    QTest::newRow("text sent as number") << QVariantMap{{"custom_text_1", 42}}
                                         << QVariantMap{{"custom_text_1", "42"}} << QStringList();
    // 300 characters exceed 250, so the text is dropped, not cut. The bad entry does not stop the
    // reading: rfid_assignment still becomes 2.
    QTest::newRow("over-long tariff dropped")
        << QVariantMap{{"tariff_text", QString(300, QLatin1Char('t'))}, {"rfid_assignment", 2}}
        << QVariantMap{{"rfid_assignment", 2}} << QStringList{tooLong(250)};
    // Keys match exactly, case included, so "Tariff_Text" does not set tariff_text. The known key
    // beside them is still read.
    QTest::newRow("unknown keys ignored")
        << QVariantMap{{"tariff", "x"}, {"Tariff_Text", "y"}, {"cp_identification_type", 1}}
        << QVariantMap{{"cp_identification_type", 1}} << QStringList();
    // No two integers share a value and no two texts do, so a swap between two fields of the same
    // kind shows up.
    QTest::newRow("every field")
        << QVariantMap{{"tariff_text", "T"},          {"identification_data", "ID"},
                       {"identification_type", 1},    {"identification_level", 2},
                       {"rfid_assignment", 3},        {"ocpp_assignment", 4},
                       {"iso15118_assignment", 5},    {"plmn_assignment", 6},
                       {"cp_identification_type", 7}, {"cp_identification_data", "CP 1"},
                       {"custom_text_long", "L"},     {"custom_text_1", "1"},
                       {"custom_text_2", "2"},        {"custom_text_3", "3"}}
        << QVariantMap{{"tariff_text", "T"},          {"identification_data", "ID"},
                       {"identification_type", 1},    {"identification_level", 2},
                       {"rfid_assignment", 3},        {"ocpp_assignment", 4},
                       {"iso15118_assignment", 5},    {"plmn_assignment", 6},
                       {"cp_identification_type", 7}, {"cp_identification_data", "CP 1"},
                       {"custom_text_long", "L"},     {"custom_text_1", "1"},
                       {"custom_text_2", "2"},        {"custom_text_3", "3"}}
        << QStringList();
}

void TestSessionParameters::fromVariantMap()
{
    QFETCH(QVariantMap, map);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, warnings);
    LogCapture log;
    const auto parameters = SessionParameters::fromVariantMap(map);
    // An object is expected for each row, also when entries in the map are unusable.
    QVERIFY(parameters);
    QCOMPARE(log.lines(), warnings);

    // The expected column is laid over the defaults, so keys a row does not name are checked as
    // well. For plmn_assignment "3", one key is wanted as 3 and the other 13 at their defaults.
    QVariantMap wanted = SessionParameters().toVariantMap();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        wanted.insert(it.key(), it.value());
    const QVariantMap actual = parameters->toVariantMap();
    // Compared as text, so this loop says nothing about value types; newInstanceMap checks those.
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        QCOMPARE(actual.value(it.key()).toString(), it.value().toString());
    // Unknown keys from the input must not reappear in the output.
    QCOMPARE(actual.size(), 14);
}

void TestSessionParameters::roundTrip()
{
    SessionParameters parameters;
    parameters.identificationType = -7;
    // The integers have no range check of their own: a negative number and both ends of the 32-bit
    // range have to survive.
    parameters.identificationLevel = 2147483647;
    parameters.rfidAssignment = 1;
    parameters.ocppAssignment = 2;
    parameters.iso15118Assignment = 3;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal either.
    parameters.plmnAssignment = -2147483647 - 1;
    parameters.cpIdentificationType = 1;
    QVERIFY(parameters.setCpIdentificationData("STATION 1"));
    // Exactly the limit of 66; one character more would be refused here and never reach the round
    // trip.
    QVERIFY(parameters.setText(SessionParameters::CustomTextLong, QString(66, QLatin1Char('l'))));

    const auto copy = SessionParameters::fromVariantMap(parameters.toVariantMap());
    QCOMPARE(copy->identificationType, -7);
    QCOMPARE(copy->identificationLevel, 2147483647);
    QCOMPARE(copy->rfidAssignment, 1);
    QCOMPARE(copy->ocppAssignment, 2);
    QCOMPARE(copy->iso15118Assignment, 3);
    QCOMPARE(copy->plmnAssignment, -2147483647 - 1);
    QCOMPARE(copy->cpIdentificationType, 1);
    QCOMPARE(copy->text(SessionParameters::CpIdentificationData), QStringLiteral("STATION 1"));
    QCOMPARE(copy->text(SessionParameters::CustomTextLong), QString(66, QLatin1Char('l')));
    // Unset texts come back as empty texts, reported the same way.
    QCOMPARE(copy->text(SessionParameters::TariffText), QString());
    // Takes in the texts that were never set, which the single checks above cover only for the
    // tariff.
    QCOMPARE(copy->toVariantMap(), parameters.toVariantMap());
}

QTEST_GUILESS_MAIN(TestSessionParameters)
#include "tst_sessionparameters.moc"
