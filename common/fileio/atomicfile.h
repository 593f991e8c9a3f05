#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Replacing a file so that readers, and a crash at any moment, see either the old file or the
// new one whole: a temporary file in the same folder, synced, renamed over the target, then the
// folder synced. Shared by the station controller and the web backend.
//
// The settings files both of them write keep one rule (dist/tmpfiles.d restores it at boot):
// the group configfiles, which the daemons share, mode SharedSettingsMode (the web passwords,
// the web backend's alone, PasswordFileMode); the owner is whoever wrote the file last, since
// only root may hand a file to another user. Their folder is root's, so that the boot may
// restore modes below it whoever owns each file.
namespace AtomicFile {

inline constexpr mode_t SharedSettingsMode = 0660;
inline constexpr mode_t PasswordFileMode = 0600;
inline constexpr const char* SettingsGroup = "configfiles";

// fill writes the new content to the descriptor and returns false to give up. The target's
// mode is kept (a new file gets 0666 less the umask) unless a mode is given; its group always,
// and its owner where the writer may (root). A link is followed: the file it names is replaced
// and the link stays. False with the reason in error; the old file is
// then untouched and no temporary file is left.
bool replace(const std::string& path, const std::function<bool(int fd)>& fill,
             std::string* error = nullptr, std::optional<mode_t> mode = std::nullopt);
bool write(const std::string& path, std::string_view data, std::string* error = nullptr,
           std::optional<mode_t> mode = std::nullopt);
// Gives the file open at fd the owner and group of the file it replaces: the owner where the
// writer may, the group where the writer is in it. False when the group could not be kept.
bool keepOwnerAndGroup(int fd, uid_t owner, gid_t group);
// Writes all of data, retrying short writes.
bool writeAll(int fd, const char* data, std::size_t length);
// Flushes the folder that holds path, so that a rename or a removal in it lasts a power loss.
// That folder only: a flush of the whole file system would wait for every other program's data.
bool syncFolderOf(const std::string& path);

} // namespace AtomicFile
