#pragma once

#include <QList>
#include <QString>

// Key numbers written as the registry documents them: "6-8, 11, 15" (ranges include both ends).
inline QList<int> keyRanges(const QString& text)
{
    QList<int> numbers;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(u'-');
        const int first = ends.first().toInt();
        const int last = ends.last().toInt();
        for (int number = first; number <= last; ++number)
            numbers.append(number);
    }
    return numbers;
}
