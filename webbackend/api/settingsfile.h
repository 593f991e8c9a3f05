#pragma once

#include "inifilehandler.h"
#include "requestcontext.h"
#include "settingsfilecheck.h"

#include <QSettings>

#include <optional>
#include <string>

// The endpoints shared by the settings files the web interface shows, changes, downloads and
// uploads whole.
namespace api {

// The file's content, nothing when it cannot be read.
std::optional<std::string> loadFile(const std::string& path);
// The secrets the station controller keeps in the file, as its settings writer spells them
// there ("interface" and "modem\\pin" for interface/modem/pin), left out of its JSON view.
HiddenKeys secretKeysOf(SettingsFile file);
// 200 with the file's JSON view.
void answerIniView(RequestContext& request, const std::string& path, const HiddenKeys& hidden = {});
// The values stored in the settings file at the path, for the rules of another file that depend
// on them (the user limits of the main file on the outlets' ratings in the platform file).
VantrelSettings::StoredValues storedValuesOf(const std::string& path);
// Why the station's programs would not take a changed entry of the file: a section or key
// neither reads, or a value the station controller refuses. A removal is always taken.
std::optional<std::string> settingsEntryError(SettingsFile file, const QString& section,
                                              const QString* key, const QString* value,
                                              const VantrelSettings::StoredValues& others = {});
// The check above for the file, as a merge into it takes it.
IniEntryCheck settingsEntryCheck(SettingsFile file,
                                 const VantrelSettings::StoredValues& others = {});
// Merges the posted sections into the file, then answers its view; 400 "Invalid setting: ..."
// naming the section, key or value the station's programs would not take, the file untouched.
void mergeIniBody(RequestContext& request, const std::string& path, SettingsFile file,
                  const HiddenKeys& hidden = {}, const VantrelSettings::StoredValues& others = {});
// 200 with the file as stored, 404 "File not found.".
void answerFileDownload(RequestContext& request, const std::string& path);
// Why a text is no settings file: empty, not text, or a line that is neither a section header,
// a key with its value, a comment nor blank. QSettings takes any bytes without an error, so the
// station would run on defaults with such a file.
std::optional<std::string> settingsTextError(const std::string& content);
// 400 "Invalid settings file: <reason>", the temporary file removed and the old file kept.
void refuseUpload(const std::string& temporary, const std::string& path, const char* tag,
                  const std::string& reason);
// Why the station's programs would not take the settings as that file: a key neither reads from
// it, or a value the station controller refuses; nothing when they take them all.
std::optional<std::string> settingsContentError(const QSettings& settings, SettingsFile file,
                                                const VantrelSettings::StoredValues& others = {});
// Why the file at the path is no settings file the station's programs would take as that file
// (reasons as above); nothing when they would.
std::optional<std::string> settingsFileError(const std::string& path, SettingsFile file,
                                             const VantrelSettings::StoredValues& others = {});
// Refuses (as above) an upload the station's programs cannot read as a settings file.
void checkUploadedSettings(const std::string& temporary, const std::string& path, const char* tag);
// Replaces the file by the form's part "upload" under its lock; 400 "Invalid settings file: ..."
// for content the station's programs cannot read or would not take as that file, 500 "Failed to
// overwrite existing file" when it cannot write, the old file kept either way.
void replaceFromUpload(RequestContext& request, const std::string& path, const char* tag,
                       SettingsFile file, const VantrelSettings::StoredValues& others = {});

} // namespace api
