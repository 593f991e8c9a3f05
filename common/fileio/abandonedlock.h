#pragma once

#include <chrono>
#include <string>

// The settings writers take a lock file beside the file and write their process id into it
// right after creating it. A writer killed in between leaves the lock empty, and every later
// writer would wait for it to age; an empty lock that is not brand-new is such a leftover.
// Shared by the station controller and the web backend.
namespace AbandonedLock {

inline constexpr std::chrono::milliseconds minimumAge{1000};

// Removes the lock file when it is empty and older than minimumAge; true when it did.
bool removeIfAbandoned(const std::string& lockPath);

} // namespace AbandonedLock
