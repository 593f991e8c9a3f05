#pragma once

#include <QLoggingCategory>

#include <string>

// A logging category whose name is made at run time. The name lives in a buffer of the object
// itself, so it is cut to 63 characters.
class NamedLoggingCategory {
public:
    explicit NamedLoggingCategory(const std::string& name);
    NamedLoggingCategory(const NamedLoggingCategory&) = delete;
    NamedLoggingCategory& operator=(const NamedLoggingCategory&) = delete;

    // So that it goes into qCInfo() and its kin as it is.
    operator const QLoggingCategory&() const { return m_category; }

private:
    static const char* _fill(char* buffer, const std::string& name);

    char m_name[64];
    QLoggingCategory m_category;
};
