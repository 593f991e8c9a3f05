// Text tables: column widths from the widest visible cell, coloured cells padded by their
// visible length, the number forms of the cells, and separators as wide as the rows.

#include "texttable.h"

#include <QTest>
#include <QTextStream>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

using Fill = std::function<void(TextTable&)>;
// Test data passes through QVariant, so a column of this function type needs the meta-type for
// addColumn and QFETCH to carry it.
Q_DECLARE_METATYPE(Fill)

class TestTextTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void prints_data();
    void prints();
};

// Display widths come from the C library, as in the tool, which takes a UTF-8 locale.
void TestTextTable::initTestCase()
{
    // A null result means the locale is not installed. Failing here stops the whole run, rather
    // than letting the wide-character row fail with misleading widths.
    QVERIFY(std::setlocale(LC_CTYPE, "C.UTF-8"));
}

void TestTextTable::prints_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QString>("expected");

    // "Name" is 4 wide, so the column is 5 and "x" is followed by four spaces.
    QTest::newRow("widest cell plus one") << 1 << Fill([](TextTable& table) {
        table.addRow()->setCell(0, QStringLiteral("Name"));
        table.addRow()->setCell(0, QStringLiteral("x"));
    }) << QStringLiteral("Name \nx    \n");
    // A cell that was never set prints as "-" and is padded like any other, also in a row with no
    // cells set.
    QTest::newRow("unset cells") << 2 << Fill([](TextTable& table) {
        table.addRow()->setCell(1, QStringLiteral("long"));
        table.addRow();
    }) << QStringLiteral("- long \n- -    \n");
    // The third argument gives the visible length, 1 here, although the string holds 10 characters
    // with its escapes. "ab" makes the column 3 wide, so both "^" cells get two spaces.
    QTest::newRow("coloured cell by its visible length") << 1 << Fill([](TextTable& table) {
        table.addRow()->setCell(0, QStringLiteral("\33[32m^\33[0m"), 1);
        table.addRow()->setCell(0, QStringLiteral("^"));
        table.addRow()->setCell(0, QStringLiteral("ab"));
    }) << QStringLiteral("\33[32m^\33[0m  \n^  \nab \n");
    // Three characters of two columns each make 6, and the combining mark adds nothing to the 6
    // letters of the second word. The column is therefore 7 wide and "ab" gets five spaces.
    QTest::newRow("wide and combining characters by display width")
        << 2 << Fill([](TextTable& table) {
               TextTableRow* row = table.addRow();
               row->setCell(0, QStringLiteral("充电桩"));
               row->setCell(1, QStringLiteral("x"));
               row = table.addRow();
               row->setCell(0, QStringLiteral("Gara\u0308ge"));
               row->setCell(1, QStringLiteral("y"));
               row = table.addRow();
               row->setCell(0, QStringLiteral("ab"));
           })
        << QStringLiteral("充电桩 x \nGara\u0308ge y \nab     - \n");
    // Doubles are rounded to one decimal (229.96 gives 230.0), integers have none, and a list is
    // joined with slashes.
    QTest::newRow("numbers") << 5 << Fill([](TextTable& table) {
        TextTableRow* row = table.addRow();
        row->setCell(0, 229.96);
        row->setCell(1, 0.0);
        row->setCell(2, std::numeric_limits<double>::quiet_NaN());
        row->setCell(3, -7);
        row->setCell(4, QList<int>{1, 2, 3});
    }) << QStringLiteral("230.0 0.0 nan -7 1/2/3 \n");
    // The columns take 6+1 and 13+1, so each separator has 21 dashes. The first one is added
    // before any row, so its width can be settled only when printing.
    QTest::newRow("separators as wide as the rows")
        << 2 << Fill([](TextTable& table) {
               table.addSeparator();
               TextTableRow* row = table.addRow();
               row->setCell(0, QStringLiteral("Type"));
               row->setCell(1, QStringLiteral("Serial number"));
               table.addSeparator();
               table.addRow()->setCell(0, QStringLiteral("Modbus"));
               table.addSeparator();
           })
        << QStringLiteral("---------------------\nType   Serial number \n---------------------\n"
                          "Modbus -             \n---------------------\n");
    // An empty string counts as set: it prints as blanks, not "-". The widths are 12+1 and 0+1,
    // hence 14 dashes.
    QTest::newRow("header without data rows") << 2 << Fill([](TextTable& table) {
        table.addSeparator();
        TextTableRow* row = table.addRow();
        row->setCell(0, QStringLiteral("Modem Status"));
        row->setCell(1, QString());
        table.addSeparator();
    }) << QStringLiteral("--------------\nModem Status  \n--------------\n");
    // With one column only index 0 exists; cells 1 and -1 are dropped and cell 0 stays unset.
    QTest::newRow("column outside the table ignored") << 1 << Fill([](TextTable& table) {
        TextTableRow* row = table.addRow();
        row->setCell(1, QStringLiteral("x"));
        row->setCell(-1, QStringLiteral("y"));
    }) << QStringLiteral("- \n");
    // Without rows the separator has no width at all, so only its line end remains.
    QTest::newRow("only separators")
        << 2 << Fill([](TextTable& table) { table.addSeparator(); }) << QStringLiteral("\n");
}

void TestTextTable::prints()
{
    QFETCH(Fill, fill);
    QFETCH(QString, expected);
    QFETCH(int, columns);
    TextTable table(columns);
    fill(table);
    QString text;
    QTextStream stream(&text);
    table.print(stream);
    stream.flush();
    QCOMPARE(text, expected);
}

QTEST_APPLESS_MAIN(TestTextTable)
#include "tst_texttable.moc"
