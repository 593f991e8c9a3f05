#pragma once

#include "dtoclass.h"

#include <QVariantMap>

// Load-balancing and import-limiter objects; five class names begin in lower case.
#define VT_KNSTATUS_FIELDS(F) F(dto::Vector<dto::Any>, knstatus, "knstatus")
VT_DTO_CLASS(knstatusDto, VT_KNSTATUS_FIELDS)

#define VT_MILSTATUS_FIELDS(F)                                                                     \
    F(dto::Boolean, usesMil, "usesMil")                                                            \
    F(dto::Boolean, isLocked, "isLocked")                                                          \
    F(dto::Boolean, isPermaLocked, "isPermaLocked")                                                \
    F(dto::Boolean, canReset, "canReset")
VT_DTO_CLASS(milstatusDto, VT_MILSTATUS_FIELDS)

#define VT_TIMELEFT_FIELDS(F) F(dto::Int32, timeleft, "timeleft")
VT_DTO_CLASS(timeleftDto, VT_TIMELEFT_FIELDS)

#define VT_BREACHINFO_FIELDS(F)                                                                    \
    F(dto::String, endtime, "endtime")                                                             \
    F(dto::Int32, duration, "duration")
VT_DTO_CLASS(breachinfoDto, VT_BREACHINFO_FIELDS)

#define VT_LOCKINFO_FIELDS(F)                                                                      \
    F(dto::String, timeadded, "timeadded")                                                         \
    F(dto::String, timecleared, "timecleared")                                                     \
    F(dto::String, status, "status")                                                               \
    F(dto::String, cause, "cause")
VT_DTO_CLASS(lockinfoDto, VT_LOCKINFO_FIELDS)

namespace dto {
// The station controller's status text as an array, each element's kind kept; HttpError 500
// with the parser's message for text that is not a JSON array.
std::shared_ptr<knstatusDto> knStatus(const QByteArray& statusText);
// "endTime" and "duration" of each record; missing values "" and 0. HttpError 500 for a
// duration that is no whole 32-bit number.
Vector<Object<breachinfoDto>> breaches(const QList<QVariantMap>& records);
// "breachtime", "resolvetime", "status", "cause" of each record; missing values "".
Vector<Object<lockinfoDto>> locks(const QList<QVariantMap>& records);
} // namespace dto
