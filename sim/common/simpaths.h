#pragma once

#include <QDir>
#include <QString>

// Stand-ins touch files as the platform daemon would, below VT_ROOT like the programs do.
namespace SimPaths {
inline QString resolve(const QString& absolutePath)
{
    const QString root = qEnvironmentVariable("VT_ROOT");
    if (root.isEmpty())
        return absolutePath;
    return QDir::cleanPath(root + QLatin1Char('/') + absolutePath);
}
} // namespace SimPaths
