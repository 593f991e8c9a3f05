#pragma once

#include <QList>
#include <QString>

class QTextStream;

// One row of a TextTable: a separator, or one cell per column ("-" until set).
class TextTableRow {
public:
    TextTableRow(int columns, bool separator);

    bool isSeparator() const { return m_separator; }
    int columnCount() const { return int(m_cells.size()); }
    // Visible length (in terminal columns) plus one: the room the cell needs with its blank.
    int cellWidth(int column) const { return m_cells.at(column).width; }

    // A column outside the row is ignored. The text's visible length is its display width.
    void setCell(int column, const QString& text);
    // For text holding escape sequences that take no room on the terminal.
    void setCell(int column, const QString& text, int visibleLength);
    void setCell(int column, int value);
    // Fixed notation with one decimal: 229.96 shows as 230.0.
    void setCell(int column, double value);
    // Joined by "/": 1/2/3.
    void setCell(int column, const QList<int>& values);

    void print(QTextStream& stream, const QList<int>& widths) const;

private:
    struct Cell {
        QString text;
        int width;
    };
    bool m_separator;
    QList<Cell> m_cells;
};
