/*
 * Checks the functions that read typed values out of an OCPP JSON payload, and the helpers that
 * turn JSON into text and back. Most cases are rows of one table: a payload, a reader call wrapped
 * in a std::function, and the code and message of the error it must raise, both empty where it
 * must return normally. One routine parses the payload, runs the reader and compares, without
 * looking at the value returned. Returned values are checked separately, for integers at the edges
 * of their range and for info text that is cut instead of refused.
 */
#include "ocppfields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace Ocpp;

namespace {
// Text that does not parse, or is no object, gives an empty object without any error, so a typing
// mistake in a literal would turn the expected value into {}.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
} // namespace

class TestOcppFields : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readers_data();
    void readers();
    void infoIsCutWithWarning();
    void integersInRange_data();
    void integersInRange();
    void jsonText();
};

using Reader = std::function<void(const QJsonObject&)>;
// Lets the table store the reader in a QVariant; each row wraps its lambda in Reader explicitly so
// that the type matches the column.
Q_DECLARE_METATYPE(Reader)

void TestOcppFields::readers_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Reader>("reader");
    // An empty code marks a row that must pass; its message is then not compared.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // The lambdas capture this by value because they run in readers(), after this function has
    // returned.
    const auto key = QStringLiteral("k");
    // requireField() asks only whether the key is present, and a null value counts as present.
    QTest::newRow("null with requireField passes")
        << QByteArray("{\"k\":null}") << Reader([=](auto& o) { requireField(o, key); }) << QString()
        << QString();
    // The code is compared letter by letter, including the single r in "Occurence".
    QTest::newRow("absent with requireField")
        << QByteArray("{}") << Reader([=](auto& o) { requireField(o, key); })
        << "OccurenceConstraintViolation"
        << "Required field 'k' is missing";
    QTest::newRow("absent with getInt")
        << QByteArray("{}") << Reader([=](auto& o) { getInt(o, key); })
        << "OccurenceConstraintViolation"
        << "Required field 'k' is missing";
    // A present null is an error of type, not a missing field, so the typed readers are stricter
    // here than requireField().
    QTest::newRow("null with getString")
        << QByteArray("{\"k\":null}") << Reader([=](auto& o) { getString(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain a string";
    // JSON does not separate integers from other numbers, so getInt() has to test for a fraction
    // itself; 3.5 is refused, not rounded.
    QTest::newRow("getInt 3.5") << QByteArray("{\"k\":3.5}")
                                << Reader([=](auto& o) { getInt(o, key); })
                                << "TypeConstraintViolation"
                                << "Field 'k' does not contain an integer";
    QTest::newRow("getInt text 3")
        << QByteArray("{\"k\":\"3\"}") << Reader([=](auto& o) { getInt(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain an integer";
    // One above the largest 32-bit int, 2147483647; the next row is one below the smallest,
    // -2147483648.
    QTest::newRow("getInt 2147483648")
        << QByteArray("{\"k\":2147483648}") << Reader([=](auto& o) { getInt(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain an integer";
    QTest::newRow("getInt -2147483649")
        << QByteArray("{\"k\":-2147483649}") << Reader([=](auto& o) { getInt(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain an integer";
    // This is 2^32 + 1, which becomes 1 when cut to 32 bits. The range must be tested before
    // narrowing, or the value would pass as a valid 1.
    QTest::newRow("getInt 4294967297")
        << QByteArray("{\"k\":4294967297}") << Reader([=](auto& o) { getInt(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain an integer";
    QTest::newRow("month 13") << QByteArray("{\"k\":\"2024-13-01T00:00:00Z\"}")
                              << Reader([=](auto& o) { getDateTime(o, key); })
                              << "TypeConstraintViolation"
                              << "Field 'k' does not contain a well formed date-time string";
    // The type is tested before the format, so a number gets the message about a string and not
    // the one about the date-time form.
    QTest::newRow("date-time as a number")
        << QByteArray("{\"k\":5}") << Reader([=](auto& o) { getDateTime(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain a string";
    // Well formed but in the past, hence a property violation and not a type violation. The fixed
    // year keeps the row independent of the clock.
    QTest::newRow("past date") << QByteArray("{\"k\":\"2015-01-01T00:00:00Z\"}")
                               << Reader([=](auto& o) { getFutureDateTime(o, key); })
                               << "PropertyConstraintViolation"
                               << "Field 'k' does not contain a future date";
    // The first element is valid, so the reader must look beyond it. The message names the array
    // but not the position.
    QTest::newRow("array holding a number")
        << QByteArray("{\"k\":[\"a\",1]}") << Reader([=](auto& o) { getStringList(o, key); })
        << "TypeConstraintViolation"
        << "Element within array 'k' is not a string";
    QTest::newRow("no array") << QByteArray("{\"k\":\"a\"}")
                              << Reader([=](auto& o) { getStringList(o, key); })
                              << "TypeConstraintViolation"
                              << "Field 'k' does not contain an array";
    QTest::newRow("empty array passes")
        << QByteArray("{\"k\":[]}") << Reader([=](auto& o) { getStringList(o, key); }) << QString()
        << QString();
    // The third argument is the length limit, 20 for MaxLength::IdTag. The letters A to U make 21
    // and are refused, A to T make 20 and pass, so the limit itself is allowed.
    const auto string20 = [=](auto& o) {
        getString(o, key, MaxLength::IdTag);
    };
    QTest::newRow("text of 21 beyond 20") << QByteArray("{\"k\":\"ABCDEFGHIJKLMNOPQRSTU\"}")
                                          << Reader(string20) << "PropertyConstraintViolation"
                                          << "Field 'k' is longer than 20 characters";
    QTest::newRow("text of 20 passes") << QByteArray("{\"k\":\"ABCDEFGHIJKLMNOPQRST\"}")
                                       << Reader(string20) << QString() << QString();
    // Ten characters beyond the basic plane are ten, not twenty UTF-16 units.
    QString plugs;
    for (int i = 0; i < 10; ++i)
        plugs += QString::fromUcs4(U"\U0001F50C", 1);
    QTest::newRow("characters, not units")
        << QJsonDocument(QJsonObject{{"k", plugs}}).toJson(QJsonDocument::Compact)
        << Reader([=](auto& o) { getString(o, key, 10); }) << QString() << QString();
    // The comparison is case-sensitive. Unlike the other messages, this one quotes the value and
    // leaves out the field name.
    QTest::newRow("enum in other case") << QByteArray("{\"k\":\"hard\"}") << Reader([=](auto& o) {
        getEnum(o, key, {"Hard", "Soft"});
    }) << "PropertyConstraintViolation"
                                        << "hard is not a valid enum value";
    QTest::newRow("relative location")
        << QByteArray("{\"k\":\"firmware.bin\"}") << Reader([=](auto& o) { getUri(o, key); })
        << "PropertyConstraintViolation"
        << "Field 'k' does not contain an absolute URI";
    // Any refusal of schemes other than http would break this row: what counts is that the
    // location is absolute.
    QTest::newRow("absolute location passes")
        << QByteArray("{\"k\":\"ftp://host/f.bin\"}") << Reader([=](auto& o) { getUri(o, key); })
        << QString() << QString();
    const auto dateTime = [=](auto& o) {
        getDateTime(o, key);
    };
    QTest::newRow("date-time with a blank")
        << QByteArray("{\"k\":\"2024-01-01 00:00:00Z\"}") << Reader(dateTime)
        << "TypeConstraintViolation"
        << "Field 'k' does not contain a well formed date-time string";
    // A missing time is refused, not taken as midnight.
    QTest::newRow("date without time")
        << QByteArray("{\"k\":\"2024-01-01\"}") << Reader(dateTime) << "TypeConstraintViolation"
        << "Field 'k' does not contain a well formed date-time string";
    QTest::newRow("date-time with offset passes")
        << QByteArray("{\"k\":\"2024-01-01T00:00:00+02:00\"}") << Reader(dateTime) << QString()
        << QString();
    QTest::newRow("date-time with microseconds passes")
        << QByteArray("{\"k\":\"2024-01-01T00:00:00.123456Z\"}") << Reader(dateTime) << QString()
        << QString();
    // An empty container still has its type: {} is no array here, and [] is no object in the last
    // row.
    QTest::newRow("array as object")
        << QByteArray("{\"k\":{}}") << Reader([=](auto& o) { getArray(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain an array";
    // The limit applies to each element, not to the number of elements: one element of 51
    // characters exceeds 50. The + binds tighter than <<, so the pieces form a single payload.
    QTest::newRow("array element of 51")
        << QByteArray("{\"k\":[\"") + QByteArray(51, 'x') + "\"]}"
        << Reader([=](auto& o) { getStringList(o, key, MaxLength::CiString50); })
        << "PropertyConstraintViolation"
        << "Element within array 'k' is longer than 50 characters";
    QTest::newRow("double as text")
        << QByteArray("{\"k\":\"6.0\"}") << Reader([=](auto& o) { getDouble(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain a double";
    QTest::newRow("object as array")
        << QByteArray("{\"k\":[]}") << Reader([=](auto& o) { getObject(o, key); })
        << "TypeConstraintViolation"
        << "Field 'k' does not contain an object";
}

void TestOcppFields::readers()
{
    QFETCH(QByteArray, payload);
    QFETCH(Reader, reader);
    QFETCH(QString, code);
    QFETCH(QString, message);
    try {
        reader(QJsonDocument::fromJson(payload).object());
        // Reached when the reader returned normally, which is right only for rows with an empty
        // code. A row meant to pass whose reader raises an error fails in the catch block instead,
        // against the empty code.
        QVERIFY2(code.isEmpty(), "no error raised");
    } catch (const OcppWsError::Error& error) {
        QCOMPARE(error.errorCode(), code);
        QCOMPARE(error.errorDescription(), message);
        QVERIFY(error.errorDetails().isEmpty());
    }
}

void TestOcppFields::infoIsCutWithWarning()
{
    const QString text(51, QLatin1Char('x'));
    const QJsonObject payload{{"info", text}, {"idTag", text}};
    // Has to be registered before the call that logs. It also makes the warning mandatory, as Qt
    // Test fails a test whose expected message never arrives.
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("getString Info field exceeds 50 characters, "
                                  "truncating... (Info is CiString50Type) was:  \"%1\"")
                       .arg(text)));
    // No limit is passed in either call, so the cut depends on the field name: "info" is shortened
    // from 51 to 50 characters, while the same text under "idTag" comes back whole.
    QCOMPARE(getString(payload, QStringLiteral("info")), text.left(50));
    QCOMPARE(getString(payload, QStringLiteral("idTag")), text);
}

void TestOcppFields::integersInRange_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("value");
    // A number written with a zero fraction counts as an integer, in contrast to 3.5 in the table
    // above.
    QTest::newRow("3.0") << QByteArray("{\"k\":3.0}") << 3;
    QTest::newRow("max") << QByteArray("{\"k\":2147483647}") << 2147483647;
    // 2147483648 does not fit an int before the minus is applied, hence the LL; the cast restores
    // the exact type of the column.
    QTest::newRow("min") << QByteArray("{\"k\":-2147483648}") << int(-2147483648LL);
}

void TestOcppFields::integersInRange()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, value);
    QCOMPARE(getInt(QJsonDocument::fromJson(payload).object(), QStringLiteral("k")), value);
}

void TestOcppFields::jsonText()
{
    // The blanks of the input are gone: the text form is compact.
    QCOMPARE(toJsonText(object("{ \"a\" : [1, {\"b\" : 2}] }")),
             QStringLiteral("{\"a\":[1,{\"b\":2}]}"));
    bool ok = false;
    QCOMPARE(parseJsonObject(QStringLiteral("{\"a\":1}"), &ok), object("{\"a\":1}"));
    QVERIFY(ok);
    // The flag tells whether the text was valid JSON, not whether it was an object. "[1]" gives an
    // empty object with ok true, "{nope" an empty object with ok false, so a caller that needs an
    // object cannot go by ok alone.
    QVERIFY(parseJsonObject(QStringLiteral("[1]"), &ok).isEmpty());
    QVERIFY(ok);
    QVERIFY(parseJsonObject(QStringLiteral("{nope"), &ok).isEmpty());
    QVERIFY(!ok);
}

QTEST_GUILESS_MAIN(TestOcppFields)
#include "tst_ocppfields.moc"
