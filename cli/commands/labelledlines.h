#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <span>

class QTextStream;

// One line of a reply map printed as "label value unit", the value as `form` writes it.
struct LabelledLine {
    const char* key;
    const char* label;
    QString (*form)(const QVariant& value);
    const char* unit;
};

// The lines in their order; a key the map lacks prints nothing, not even its label.
void printLabelledLines(QTextStream& out, const QVariantMap& map,
                        std::span<const LabelledLine> lines);
