#include "rootpath.h"

#include <QDir>

namespace RootPath {

QString root()
{
    return qEnvironmentVariable("VT_ROOT");
}

QString resolve(const QString& absolutePath)
{
    const QString prefix = root();
    if (prefix.isEmpty())
        return absolutePath;
    return QDir::cleanPath(prefix + QLatin1Char('/') + absolutePath);
}

} // namespace RootPath
