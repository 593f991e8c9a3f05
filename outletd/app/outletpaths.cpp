/*
 * Hands both calls straight to RootPath and keeps no state itself.
 */
#include "outletpaths.h"

#include "rootpath.h"

namespace OutletPaths {

QString root()
{
    return RootPath::root();
}

QString resolve(const QString& absolutePath)
{
    return RootPath::resolve(absolutePath);
}

} // namespace OutletPaths
