#pragma once

#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Fills a VT_ROOT folder with the example settings and platform map of dist/examples, as the
// development run does.
inline bool seedExampleRoot(const QString& root)
{
    const auto copyInto = [](const QString& from, const QString& folder) {
        const QString target = folder + QLatin1Char('/') + QFileInfo(from).fileName();
        return QDir().mkpath(folder) && QFile::copy(from, target);
    };
    const QString etc = root + QStringLiteral("/mnt/data/etc");
    const QDir examples(TestPaths::source(QStringLiteral("dist/examples/etc")));
    for (const QString& name : examples.entryList(QDir::Files)) {
        if (!copyInto(examples.filePath(name), etc))
            return false;
    }
    return copyInto(TestPaths::source(QStringLiteral("dist/examples/var/tmp/platform.conf")),
                    root + QStringLiteral("/var/tmp"));
}
