/*
 * Copies a run-time name into the object's own buffer, because QLoggingCategory keeps the pointer
 * it is given, not a copy.
 */
#include "namedloggingcategory.h"

#include <algorithm>
#include <cstring>

NamedLoggingCategory::NamedLoggingCategory(const std::string& name)
    : m_category(_fill(m_name, name))
{}

const char* NamedLoggingCategory::_fill(char* buffer, const std::string& name)
{
    const size_t length = std::min(name.size(), sizeof(m_name) - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return buffer;
}
