#include "labelledlines.h"

#include "replydecoding.h"

#include <QTextStream>

void printLabelledLines(QTextStream& out, const QVariantMap& map,
                        std::span<const LabelledLine> lines)
{
    for (const LabelledLine& line : lines) {
        const QString key = QString::fromLatin1(line.key);
        if (!map.contains(key))
            continue;
        out << line.label << line.form(ReplyDecoding::lookup(map, key)) << line.unit << '\n';
    }
}
