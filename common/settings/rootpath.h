#pragma once

#include <QString>

// Absolute paths of a program below VT_ROOT, when it is set: tests and the development run keep
// to a folder of their own. Each program's paths helper builds on this.
namespace RootPath {
QString root();
QString resolve(const QString& absolutePath);
} // namespace RootPath
