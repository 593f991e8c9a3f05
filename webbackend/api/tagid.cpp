#include "tagid.h"

#include "logger.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tags {

namespace {

bool allOf(const std::string& text, std::size_t from, int (*test)(int))
{
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!test(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

bool refuse(std::string& out, const char* error)
{
    out = error;
    return false;
}

} // namespace

bool normaliseTagId(const std::string& text, std::string& out)
{
    if (text.compare(0, 2, "0x") == 0) {
        if (text.size() == 2 || !allOf(text, 2, std::isxdigit))
            return refuse(out, "rfid.hexadecimal.invalid.format");
        out = text.substr(2);
    } else if (text.compare(0, 4, "VID:") == 0) {
        if (!allOf(text, 4, std::isxdigit))
            return refuse(out, "vid.invalid.format");
        if (text.size() != 4 + 12)
            return refuse(out, "vid.invalid.length");
        out = text;
    } else {
        if (text.empty() || !allOf(text, 0, std::isdigit))
            return refuse(out, "token.invalid.unknown");
        errno = 0;
        const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == ERANGE)
            return refuse(out, "token.invalid.unknown");
        if (number == 0)
            return refuse(out, "rfid.integer.invalid.novalue");
        // Least significant byte first, up to the highest non-zero one.
        out.clear();
        for (std::uint64_t rest = number; rest != 0; rest >>= 8) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(rest & 0xFF));
            out += byte;
        }
    }
    logf(LogDebug, "token.parser", "Parsed token: %s", out.c_str());
    return true;
}

int validateEvseId(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        logf(LogWarning, "_validateEvseId",
             "Could not convert evseId string %s to integer. Defaulting to 0", text.c_str());
        return 0;
    }
    if (value < 0 || value > 2) {
        logf(LogWarning, "_validateEvseId", "Invalid evseId (%d) defaulting to 0",
             static_cast<int>(value));
        return 0;
    }
    return static_cast<int>(value);
}

} // namespace tags
