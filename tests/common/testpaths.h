#pragma once

#include <QString>

// Where the tests find the project's sources and the built programs.
namespace TestPaths {
inline QString source(const QString& relative)
{
    return QStringLiteral(VT_SOURCE_DIR "/") + relative;
}
inline QString program(const QString& name)
{
    return QStringLiteral(VT_BIN_DIR "/") + name;
}
} // namespace TestPaths
