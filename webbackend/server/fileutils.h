#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

class RequestContext;

// File helpers of the endpoints and the password file. Failures are logged (tag: the function).
void removeFile(const std::string& path);
bool fileExists(const std::string& path);
bool changeGroupOwnership(const std::string& path, const std::string& group);
bool changeFilePermissions(const std::string& path, mode_t mode);
// Throws std::runtime_error when the file cannot be opened or synced.
void syncFileToDisk(const std::string& path);
// Replaces the destination with a byte-for-byte copy of the source, atomically: an interrupted
// copy leaves the old destination or the new one. The destination keeps its mode unless one is
// given. Throws std::runtime_error.
void copyFile(const std::string& source, const std::string& destination,
              std::optional<mode_t> mode = std::nullopt);
// 400 "File is too large" when the announced body reaches the limit.
void checkUploadSize(const RequestContext& request, std::int32_t limit);
// Streams the named part of a multipart body into a new temporary file and returns its path;
// the caller removes it. Throws HttpError (400 too large or missing, 500 file errors), having
// removed the file.
std::string saveMultipartToTempFile(RequestContext& request, const std::string& partName,
                                    std::int32_t limit);
// The same into the named file, created or truncated; false when it cannot be opened for
// writing. Any failure after that removes the file and throws.
bool saveMultipartToFile(RequestContext& request, const std::string& partName, std::int64_t limit,
                         const std::string& path);
