#include "environmentmap.h"

#include <QFile>

QMap<QString, QString> parseEnvironmentMap(const QByteArray& content)
{
    QMap<QString, QString> map;
    const QString text = QString::fromUtf8(content);
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype first = line.indexOf(u'=');
        if (first < 0)
            continue;
        const qsizetype second = line.indexOf(u'=', first + 1);
        const QStringView value =
            second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
        map.insert(line.left(first).toString(), value.toString());
    }
    return map;
}

QString readVersionFile(const QString& path, qint64 lineLimit)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("N/A");
    return QString::fromUtf8(file.readLine(lineLimit)).trimmed();
}
