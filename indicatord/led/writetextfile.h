#pragma once

#include <QString>

// Writes text to a device file: 0 written, -1 cannot be opened, -2 writing failed. An error
// the kernel reports only when the file is closed is not seen.
int writeTextFile(const QString& path, const QString& text);
