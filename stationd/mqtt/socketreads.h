#pragma once

#include <cstdint>

namespace SocketReads {
// The bytes of a TCP socket the process has taken out of it so far; -1 when the kernel does
// not tell.
std::int64_t consumed(int socket);
} // namespace SocketReads
