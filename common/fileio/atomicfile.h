#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Replacing a file so that readers, and a crash at any moment, see either the old file or the
// new one whole: a temporary file in the same folder, synced, renamed over the target, then the
// folder synced. Shared by the station controller and the web backend.
namespace AtomicFile {

// fill writes the new content to the descriptor and returns false to give up. The target's
// mode is kept (a new file gets 0666 less the umask) unless a mode is given. False with the
// reason in error; the old file is then untouched and no temporary file is left.
bool replace(const std::string& path, const std::function<bool(int fd)>& fill,
             std::string* error = nullptr, std::optional<mode_t> mode = std::nullopt);
bool write(const std::string& path, std::string_view data, std::string* error = nullptr,
           std::optional<mode_t> mode = std::nullopt);
// Writes all of data, retrying short writes.
bool writeAll(int fd, const char* data, std::size_t length);

} // namespace AtomicFile
