/*
 * Turns Base64 text into bytes by shifting six bits per character into an accumulator and taking
 * out eight as soon as that many have gathered.
 */
#include "base64.h"

#include <stdexcept>

namespace {
int value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string decodeBase64(const std::string& text)
{
    std::size_t length = text.size();
    std::size_t padding = 0;
    while (length > 0 && text[length - 1] == '=' && padding < 2) {
        --length;
        ++padding;
    }
    // A single left-over character holds 6 bits, too few for a byte. Padding may be absent, but if
    // present it must fill the last group of four: "TWE=" has length 3 and padding 1, and decodes
    // to "Ma".
    if (length % 4 == 1 || (padding > 0 && (length + padding) % 4 != 0))
        throw std::invalid_argument("Invalid Base64 text");
    std::string decoded;
    decoded.reserve(length * 3 / 4);
    unsigned int bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int v = value(text[i]);
        if (v < 0)
            throw std::invalid_argument("Invalid Base64 text");
        bits = (bits << 6) | static_cast<unsigned int>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return decoded;
}
