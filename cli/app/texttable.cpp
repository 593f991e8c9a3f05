/*
 * Collects rows on the heap, so that a pointer from addRow() survives growth of the list, and
 * measures them only in print().
 */
#include "texttable.h"

#include <QTextStream>

TextTable::TextTable(int columns)
    : m_columns(qMax(columns, 0))
{}

TextTable::~TextTable()
{
    qDeleteAll(m_rows);
}

void TextTable::addSeparator()
{
    m_rows.append(new TextTableRow(m_columns, true));
}

TextTableRow* TextTable::addRow()
{
    m_rows.append(new TextTableRow(m_columns, false));
    return m_rows.last();
}

void TextTable::print(QTextStream& stream) const
{
    QList<int> widths(m_columns, 0);
    for (const TextTableRow* row : m_rows) {
        // A separator holds no cells, so cellWidth() would index past its end.
        if (row->isSeparator())
            continue;
        for (int i = 0; i < m_columns; ++i)
            widths[i] = qMax(widths.at(i), row->cellWidth(i));
    }
    stream.setFieldAlignment(QTextStream::AlignLeft);
    for (const TextTableRow* row : m_rows)
        row->print(stream, widths);
}
