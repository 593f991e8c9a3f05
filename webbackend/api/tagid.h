#pragma once

#include <string>

namespace tags {

// A tag id as the web interface writes it ("0x" and hex digits, "VID:" and 12 hex digits, or
// the tag's decimal number) in the stored form; false with the error text in out for any
// other form, an empty one or a number beyond 64 bits included.
bool normaliseTagId(const std::string& text, std::string& out);
// The EVSE number of a text: 0, 1 or 2, anything else 0 (logged).
int validateEvseId(const std::string& text);

} // namespace tags
