#include "texttablerow.h"

#include <QStringList>
#include <QTextStream>

#include <numeric>
#include <wchar.h>

namespace {
// Terminal columns by the C library's character widths: two for East Asian wide characters,
// none for combining marks. A character it cannot place (the locale does not know it) counts
// as one, as its length would.
int displayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const int columns = wcwidth(wchar_t(c));
        width += columns < 0 ? 1 : columns;
    }
    return width;
}
} // namespace

TextTableRow::TextTableRow(int columns, bool separator)
    : m_separator(separator)
    , m_cells(separator ? 0 : qMax(columns, 0), Cell{QStringLiteral("-"), 2})
{}

void TextTableRow::setCell(int column, const QString& text)
{
    setCell(column, text, displayWidth(text));
}

void TextTableRow::setCell(int column, const QString& text, int visibleLength)
{
    if (column < 0 || column >= m_cells.size())
        return;
    m_cells[column] = Cell{text, visibleLength + 1};
}

void TextTableRow::setCell(int column, int value)
{
    setCell(column, QString::number(value));
}

void TextTableRow::setCell(int column, double value)
{
    setCell(column, QString::number(value, 'f', 1));
}

void TextTableRow::setCell(int column, const QList<int>& values)
{
    QStringList parts;
    for (int value : values)
        parts << QString::number(value);
    setCell(column, parts.join(QLatin1Char('/')));
}

void TextTableRow::print(QTextStream& stream, const QList<int>& widths) const
{
    if (m_separator) {
        stream << QString(std::accumulate(widths.cbegin(), widths.cend(), 0), QLatin1Char('-'));
    } else {
        for (int i = 0; i < m_cells.size() && i < widths.size(); ++i) {
            const Cell& cell = m_cells.at(i);
            const int invisible = int(cell.text.size()) - (cell.width - 1);
            stream.setFieldWidth(widths.at(i) + invisible);
            stream << cell.text;
        }
    }
    stream.setFieldWidth(1);
    stream << '\n';
}
