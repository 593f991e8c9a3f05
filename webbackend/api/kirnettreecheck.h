#pragma once

#include <optional>
#include <string>

// The rules by which the station controller builds its load-balancing tree from kirnet.ini,
// kept here so that an upload it would refuse is refused at once: fuse groups with a known
// type, a whole rating and the keys their type needs, one root (a fuse that is its own parent),
// every fuse below it, and every station group under an existing fuse.
namespace KirnetTreeCheck {

// Why the file gives no tree; nothing when it does.
std::optional<std::string> treeError(const std::string& path);

} // namespace KirnetTreeCheck
