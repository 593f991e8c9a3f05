#pragma once

#include "dtoclass.h"

#include <optional>

// RFID tag list objects.
#define VT_IDTAG_FIELDS(F)                                                                         \
    F(dto::String, uid, "uid")                                                                     \
    F(dto::String, tag, "tag")                                                                     \
    F(dto::Any, evseid, "evseid")
VT_DTO_CLASS(IdTagDTO, VT_IDTAG_FIELDS)

// Written by the writer that leaves nulls out.
#define VT_GETLIST_FIELDS(F) F(dto::List<dto::Object<IdTagDTO>>, tags, "tags")
VT_DTO_CLASS(GetListDTO, VT_GETLIST_FIELDS)

#define VT_GETPROGTAGLIST_FIELDS(F) F(dto::Vector<dto::String>, tags, "tags")
VT_DTO_CLASS(GetProgTagListDTO, VT_GETPROGTAGLIST_FIELDS)

// What an upload of a tag list took: the tags added, and each line refused with its cause.
#define VT_TAGUPLOAD_FIELDS(F)                                                                     \
    F(dto::String, status, "status")                                                               \
    F(dto::Int32, taken, "taken")                                                                  \
    F(dto::Vector<dto::String>, refused, "refused")
VT_DTO_CLASS(TagUploadDTO, VT_TAGUPLOAD_FIELDS)

namespace dto {
// A stored id as the web interface shows it: a vehicle identifier ("VID:...") as it is, any
// other with "0x" in front.
QString shownTagId(const QString& token);
// A list entry: a vehicle identifier ("VID:...") as it is, any other with "0x" in front; the
// outlet as text.
std::shared_ptr<IdTagDTO> tagListEntry(const QString& token, int evseId);
// The "progtags" value split at ",", trimmed, empty pieces dropped, each as shownTagId gives.
std::shared_ptr<GetProgTagListDTO> progTagList(const QString& progtags);
// The outlet of an add request: a whole JSON number or a text holding an integer.
std::optional<int> evseIdOf(const Any& evseid);
} // namespace dto
