#pragma once

#include <string>

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding); throws std::invalid_argument for a
// character outside the alphabet or a length that cannot be decoded.
std::string decodeBase64(const std::string& text);
