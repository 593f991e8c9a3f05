#pragma once

#include "dtoclass.h"

#include <functional>
#include <optional>
#include <string>

// Configuration profile, user limit, persistent logging and self-test objects.
#define VT_CFGPROFILE_FIELDS(F)                                                                    \
    F(dto::String, name, "name")                                                                   \
    F(dto::String, file, "file")                                                                   \
    F(dto::String, code, "code")                                                                   \
    F(dto::String, profile, "profile")
VT_DTO_CLASS(CfgProfileDto, VT_CFGPROFILE_FIELDS)

#define VT_CFGPROFILELIST_FIELDS(F)                                                                \
    F(dto::String, company, "company")                                                             \
    F(dto::Vector<dto::Object<CfgProfileDto>>, profiles, "profiles")
VT_DTO_CLASS(CfgProfileListDto, VT_CFGPROFILELIST_FIELDS)

#define VT_GETCFGPROFILES_FIELDS(F)                                                                \
    F(dto::String, status, "status")                                                               \
    F(dto::String, company, "company")                                                             \
    F(dto::Vector<dto::String>, profiles, "profiles")
VT_DTO_CLASS(GetCfgProfilesDto, VT_GETCFGPROFILES_FIELDS)

#define VT_MINMAX_FIELDS(F)                                                                        \
    F(dto::Any, min, "min")                                                                        \
    F(dto::Any, max, "max")
VT_DTO_CLASS(MinMaxDto, VT_MINMAX_FIELDS)

#define VT_USERLIMITS_FIELDS(F)                                                                    \
    F(dto::Object<MinMaxDto>, outlet1, "outlet1")                                                  \
    F(dto::Object<MinMaxDto>, outlet2, "outlet2")
VT_DTO_CLASS(UserLimitsDto, VT_USERLIMITS_FIELDS)

#define VT_PERSISTENTLOGGING_FIELDS(F) F(dto::String, persistentlogging, "persistentlogging")
VT_DTO_CLASS(PersistentLoggingDto, VT_PERSISTENTLOGGING_FIELDS)

#define VT_PORT_FIELDS(F) F(dto::Int32, port, "port")
VT_DTO_CLASS(PortDto, VT_PORT_FIELDS)

namespace dto {

// metadata.json of a configuration code below the profile folder, the code lower-cased;
// nothing for a code that names no folder of its own ("/", "\", NUL, ".", "..", empty) or
// whose file would lie outside the code's folder.
std::optional<std::string> metadataPath(const std::string& profilesDir, const std::string& code);
// The profiles of the request's code: "OK" with company and names, "NoCfgCode" or "InvalidCode"
// (no metadata.json, or one that is not the profile list).
std::shared_ptr<GetCfgProfilesDto> listProfiles(const std::string& profilesDir,
                                                const CfgProfileDto& request);
// Copies the named profile's file (the last entry of that name) over the station's settings
// file: "OK", "NoCfgCodeOrProfile", "InvalidCode", "InvalidProfileName" or "fileNotOpened" (no
// readable profile file); HttpError 500 when the settings file cannot be replaced. The check
// sees the profile file before it is copied and throws to refuse it.
QString applyProfile(const std::string& profilesDir, const std::string& vantrelIni,
                     const CfgProfileDto& request,
                     const std::function<void(const std::string& source)>& check = {});

} // namespace dto
