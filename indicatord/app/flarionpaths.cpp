/*
 * Passes both calls on to RootPath, which decides the prefix.
 */
#include "flarionpaths.h"

#include "rootpath.h"

namespace FlarionPaths {

QString root()
{
    return RootPath::root();
}

QString resolve(const QString& absolutePath)
{
    return RootPath::resolve(absolutePath);
}

} // namespace FlarionPaths
