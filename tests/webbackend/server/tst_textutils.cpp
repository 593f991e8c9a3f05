/*
 * Runs the text helpers through data-driven Qt tests: a slot whose name ends in _data fills a
 * table, and the slot without that ending runs once per row, fetching the columns by name. Column
 * names and types therefore have to agree between the two slots. Texts are held as QString in the
 * tables and become std::string only at the call. No row depends on another, as the class has no
 * fields.
 */
#include "textutils.h"

#include <QtTest>

#include <limits>

using Pieces = std::vector<std::string>;
// Qt Test stores table cells through the meta-type system, so a type that serves as a column has
// to be declared to it before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(Any)

class TestTextUtils : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void join_data();
    void join();
    void whitespaceOnly_data();
    void whitespaceOnly();
    void parseNumbers_data();
    void parseNumbers();
    void anyText_data();
    void anyText();
    void anyNumber_data();
    void anyNumber();
};

void TestTextUtils::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<int>("maxParts");
    QTest::addColumn<Pieces>("pieces");
    QTest::newRow("empty pieces dropped") << "a; b;;c"
                                          << ";" << true << -1 << Pieces{"a", "b", "c"};
    // Emptiness is judged before trimming: the middle piece is two blanks, so it survives the drop
    // and only then shrinks to an empty string.
    QTest::newRow("blank piece kept, trimmed") << " a ;  ;b"
                                               << ";" << true << -1 << Pieces{"a", "", "b"};
    // The limit counts pieces, not cuts: with 2, the text is cut once and the rest keeps its own
    // delimiter, giving "v=w".
    QTest::newRow("two parts") << "k=v=w"
                               << "=" << true << 2 << Pieces{"k", "v=w"};
    // The empty piece in front of the first "=" is dropped and does not count towards the limit,
    // so "a" and "b" are still separated.
    QTest::newRow("leading empty piece uses no split") << "=a=b"
                                                       << "=" << false << 2 << Pieces{"a", "b"};
    QTest::newRow("no delimiter") << "abc"
                                  << ";" << false << -1 << Pieces{"abc"};
    QTest::newRow("empty text") << ""
                                << ";" << false << -1 << Pieces{};
    QTest::newRow("only delimiters") << ";;"
                                     << ";" << false << -1 << Pieces{};
    QTest::newRow("one part") << "a b c"
                              << " " << false << 1 << Pieces{"a b c"};
    QTest::newRow("zero is no limit") << "a b c"
                                      << " " << false << 0 << Pieces{"a", "b", "c"};
    QTest::newRow("untrimmed") << " a ; b "
                               << ";" << false << -1 << Pieces{" a ", " b "};
    QTest::newRow("cookie") << "x=1; session=abc=; y=2"
                            << ";" << true << -1 << Pieces{"x=1", "session=abc=", "y=2"};
    // The delimiter is matched as a whole string, and the empty piece behind the last "::" is
    // dropped as well.
    QTest::newRow("longer delimiter") << "a::b::"
                                      << "::" << false << -1 << Pieces{"a", "b"};
}

void TestTextUtils::split()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(bool, trim);
    QFETCH(int, maxParts);
    QFETCH(Pieces, pieces);
    QCOMPARE(splitString(text.toStdString(), delimiter.toStdString(), trim, maxParts), pieces);
}

void TestTextUtils::join_data()
{
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QString>("joined");
    QTest::newRow("empty list") << Pieces{} << "";
    // A comma is expected only once some text stands before it. The empty first piece leaves
    // nothing, so "a" follows bare, while an empty piece after "a" still gets its comma.
    QTest::newRow("leading empty") << Pieces{"", "a"} << "a";
    QTest::newRow("empty inside") << Pieces{"a", "", "b"} << "a,,b";
    QTest::newRow("trailing empty") << Pieces{"a", ""} << "a,";
    QTest::newRow("plain") << Pieces{"a", "b", "c"} << "a,b,c";
}

void TestTextUtils::join()
{
    QFETCH(Pieces, pieces);
    QFETCH(QString, joined);
    QCOMPARE(QString::fromStdString(joinStrings(pieces, ",")), joined);
}

void TestTextUtils::whitespaceOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blanks and tab") << " \t " << true;
    // These are the six characters that the C locale counts as white space.
    QTest::newRow("every kind") << " \t\n\v\f\r" << true;
    QTest::newRow("letter") << " x " << false;
}

void TestTextUtils::whitespaceOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, result);
    QCOMPARE(isWhitespaceOnly(text.toStdString()), result);
}

// Both parsers skip leading blanks or stop at the first character that no longer fits, as the rows
// show: "12.5abc" gives 12.5 and "0%" gives 0. In rows that throw, value is a filler that is not
// compared.
void TestTextUtils::parseNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isFloat");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("throws");
    QTest::newRow("float with blank") << " 3.25" << true << 3.25 << false;
    QTest::newRow("float with rest") << "12.5abc" << true << 12.5 << false;
    QTest::newRow("float no number") << "abc" << true << 0.0 << true;
    QTest::newRow("int") << "25" << false << 25.0 << false;
    QTest::newRow("int percent") << "0%" << false << 0.0 << false;
    QTest::newRow("int negative") << "-7 x" << false << -7.0 << false;
    // The number exceeds the 32-bit range and has to be refused, not wrapped or clamped.
    QTest::newRow("int out of range") << "99999999999" << false << 0.0 << true;
    QTest::newRow("int empty") << "" << false << 0.0 << true;
}

void TestTextUtils::parseNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, isFloat);
    QFETCH(double, value);
    QFETCH(bool, throws);
    try {
        const double got =
            isFloat ? parseFloatC(text.toStdString()) : parseIntC(text.toStdString());
        // Reaching this line means nothing was thrown, so a row that expects an exception fails
        // here.
        QVERIFY(!throws);
        QCOMPARE(got, value);
    } catch (const std::invalid_argument& error) {
        QVERIFY(throws);
        // The exception carries the whole input as its message. Only std::invalid_argument is
        // caught, so a std::out_of_range, which std::stoi can throw, would escape and fail the
        // row.
        QCOMPARE(QString::fromUtf8(error.what()), text);
    }
}

void TestTextUtils::anyText_data()
{
    QTest::addColumn<Any>("value");
    QTest::addColumn<QString>("text");
    const QString none; // null: no text
    QTest::newRow("null") << Any() << none;
    QTest::newRow("empty string") << Any(QString("")) << "";
    // Numeric text is rounded to a whole number, halves away from zero: 12.5 becomes 13 and,
    // further down, -2.5 becomes -3.
    QTest::newRow("string half up") << Any(QString("12.5")) << "13";
    // Rounding -0.4 gives negative zero in floating point; the text must not show its sign.
    QTest::newRow("string small negative") << Any(QString("-0.4")) << "0";
    QTest::newRow("string with rest") << Any(QString("7abc")) << "7";
    QTest::newRow("string with blank") << Any(QString("  -2.5")) << "-3";
    QTest::newRow("string no number") << Any(QString("abc")) << none;
    // 1e400 is too large for a double and 1e-400 too small. Both give no text rather than infinity
    // or zero.
    QTest::newRow("string overflow") << Any(QString("1e400")) << none;
    QTest::newRow("string underflow") << Any(QString("1e-400")) << none;
    QTest::newRow("Int8") << Any::fromValue<qint8>(-128) << "-128";
    QTest::newRow("Int16") << Any::fromValue<qint16>(-300) << "-300";
    QTest::newRow("Int32") << Any::fromValue<qint32>(-5) << "-5";
    QTest::newRow("Int64") << Any::fromValue<qint64>(std::numeric_limits<qint64>::min())
                           << "-9223372036854775808";
    QTest::newRow("UInt8") << Any::fromValue<quint8>(200) << "200";
    QTest::newRow("UInt16") << Any::fromValue<quint16>(65535) << "65535";
    QTest::newRow("UInt32") << Any::fromValue<quint32>(4294967295u) << "4294967295";
    // A double has 53 bits of precision and cannot hold this value exactly, so the row fails if
    // integers take a detour through floating point.
    QTest::newRow("UInt64") << Any::fromValue<quint64>(std::numeric_limits<quint64>::max())
                            << "18446744073709551615";
    QTest::newRow("Float32 negative") << Any::fromValue<float>(-1.6f) << "-2";
    QTest::newRow("Float32 half") << Any::fromValue<float>(2.5f) << "3";
    QTest::newRow("Float32 minus half") << Any::fromValue<float>(-2.5f) << "-3";
    QTest::newRow("Float64") << Any::fromValue<double>(0.5) << "1";
    QTest::newRow("Float64 beyond range") << Any::fromValue<double>(1e300) << none;
    QTest::newRow("Float32 nan") << Any::fromValue<float>(std::nanf("")) << none;
    QTest::newRow("Boolean true") << Any(true) << "1";
    QTest::newRow("Boolean false") << Any(false) << "0";
    QTest::newRow("list") << Any(QVariantList{1, 2}) << none;
    QTest::newRow("map") << Any(QVariantMap{{"a", 1}}) << none;
}

void TestTextUtils::anyText()
{
    QFETCH(Any, value);
    QFETCH(QString, text);
    const std::optional<std::string> result = anyToString(value);
    // The test is isNull, not isEmpty, because an empty text is a valid answer and differs from
    // having none.
    QCOMPARE(result.has_value(), !text.isNull());
    if (result)
        QCOMPARE(QString::fromStdString(*result), text);
}

void TestTextUtils::anyNumber_data()
{
    QTest::addColumn<double>("input");
    QTest::addColumn<Any>("stored");
    QTest::newRow("number") << 230.5 << Any::fromValue<float>(230.5f);
    QTest::newRow("rounded to float") << 0.1 << Any::fromValue<float>(0.1f);
    // NaN is expected as the text "nan". It also could not be compared as a number, since NaN
    // never equals itself.
    QTest::newRow("nan") << double(NAN) << Any(QStringLiteral("nan"));
}

void TestTextUtils::anyNumber()
{
    QFETCH(double, input);
    QFETCH(Any, stored);
    Any target;
    setAnyNumber(target, input);
    // Values of different numeric types may compare equal, so the stored type is checked
    // separately: a double in place of the float would otherwise slip through.
    QCOMPARE(target.metaType(), stored.metaType());
    QCOMPARE(target, stored);
}

// Supplies a main without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTextUtils)
#include "tst_textutils.moc"
