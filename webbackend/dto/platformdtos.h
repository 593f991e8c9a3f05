/*
 * Declares the objects for vendor, model, serialno, mfgdate and image texts, plus the helper that
 * joins a model with its version. Apart from the two lists of names, every field is a single
 * String, mfgdate and serialno included, so nothing here checks or converts their form. The Set
 * objects pair one such value with a status text.
 */
#pragma once

#include "dtoclass.h"

// Platform identity and image objects.
#define VT_VENDORLIST_FIELDS(F) F(dto::Vector<dto::String>, vendors, "vendors")
// The class is made from the list just above, so that macro has to be defined before this line.
// Its key "vendors" holds an array, while VendorDto further down uses "vendor" for one text; a
// reader of one shape cannot take the other.
VT_DTO_CLASS(VendorListDto, VT_VENDORLIST_FIELDS)

#define VT_VENDORMODELLIST_FIELDS(F) F(dto::Vector<dto::String>, models, "models")
VT_DTO_CLASS(VendorModelListDto, VT_VENDORMODELLIST_FIELDS)

#define VT_VENDOR_FIELDS(F) F(dto::String, vendor, "vendor")
VT_DTO_CLASS(VendorDto, VT_VENDOR_FIELDS)

#define VT_MODEL_FIELDS(F) F(dto::String, model, "model")
VT_DTO_CLASS(ModelDto, VT_MODEL_FIELDS)

#define VT_SETVENDOR_FIELDS(F)                                                                     \
    F(dto::String, vendor, "vendor")                                                               \
    F(dto::String, status, "status")
VT_DTO_CLASS(SetVendorDto, VT_SETVENDOR_FIELDS)

#define VT_SETMODEL_FIELDS(F)                                                                      \
    F(dto::String, model, "model")                                                                 \
    F(dto::String, status, "status")
VT_DTO_CLASS(SetModelDto, VT_SETMODEL_FIELDS)

#define VT_SETSERIALNO_FIELDS(F)                                                                   \
    F(dto::String, serialno, "serialno")                                                           \
    F(dto::String, status, "status")
VT_DTO_CLASS(SetSerialNoDto, VT_SETSERIALNO_FIELDS)

#define VT_SETMFGDATE_FIELDS(F)                                                                    \
    F(dto::String, mfgdate, "mfgdate")                                                             \
    F(dto::String, status, "status")
VT_DTO_CLASS(SetMfgDateDto, VT_SETMFGDATE_FIELDS)

#define VT_IMAGETYPE_FIELDS(F) F(dto::String, imagetype, "imagetype")
VT_DTO_CLASS(ImageTypeDto, VT_IMAGETYPE_FIELDS)

#define VT_DEVIMAGETEXT_FIELDS(F)                                                                  \
    F(dto::String, header, "header")                                                               \
    F(dto::String, text, "text")
VT_DTO_CLASS(DevImageTextDto, VT_DEVIMAGETEXT_FIELDS)

namespace dto {
// The model with its version after ", ", or alone when the version is "N/A".
QString modelText(const QString& model, const QString& modelVersion);
} // namespace dto
