#pragma once

#include <QString>

// What tab completion may do to the line being edited; the cursor stands at its end.
class LineEditing {
public:
    virtual ~LineEditing() = default;
    // Replaces the last typedLength characters before the cursor with the word.
    virtual void replaceBeforeCursor(int typedLength, const QString& word) = 0;
};
