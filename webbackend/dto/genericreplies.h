/*
 * Declares three small reply shapes of nullable texts, which share a status and differ in the key
 * of the second text, if they have one.
 */
#pragma once

#include "dtoclass.h"

// The replies of most actions: an outcome, with a reason or an error text.
#define VT_STATUS_FIELDS(F) F(dto::String, status, "status")
// With status unset the writer gives {"status":null}, or {} when it skips nulls.
VT_DTO_CLASS(StatusDTOResponse, VT_STATUS_FIELDS)

#define VT_STATUS_REASON_FIELDS(F)                                                                 \
    F(dto::String, status, "status")                                                               \
    F(dto::String, reason, "reason")
VT_DTO_CLASS(StatusReasonDTOResponse, VT_STATUS_REASON_FIELDS)

#define VT_STATUS_ERROR_FIELDS(F)                                                                  \
    F(dto::String, status, "status")                                                               \
    F(dto::String, error, "error")
VT_DTO_CLASS(StatusErrorDTOResponse, VT_STATUS_ERROR_FIELDS)
