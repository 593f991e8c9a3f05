#pragma once

#include <optional>
#include <string>

// -1, 0 or 1; characters that differ only in bit 0x20 count as equal.
int compareIgnoreCase(const std::string& a, const std::string& b);
// The media type for a file name's extension (the whole name without a "."); "text/plain"
// when the table has none.
std::string getMimeType(const std::string& fileName);
// The extension of the (skip + 1)-th row of that type, in table order.
std::optional<std::string> getMimeExtension(const std::string& type, int skip);
int mimeTableSize();
// Row i of the table: extension and type.
std::pair<std::string, std::string> mimeTableRow(int i);
