#pragma once

#include "texttablerow.h"

#include <QList>

#include <memory>

class QTextStream;

// Rows collected first, printed with every column as wide as its widest cell plus one blank.
class TextTable {
public:
    explicit TextTable(int columns);
    ~TextTable();

    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;

    void addSeparator();
    // Valid as long as the table.
    TextTableRow* addRow();
    void print(QTextStream& stream) const;

private:
    int m_columns;
    QList<TextTableRow*> m_rows;
};
