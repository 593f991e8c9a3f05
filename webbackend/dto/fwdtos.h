/*
 * Describes request and reply bodies as field lists: each F entry gives a nullable type, the C++
 * member and the JSON key, and VT_DTO_CLASS takes the list with a class name. The type decides
 * what the reader accepts, with no conversion between text and numbers. ModbusDTO holds address,
 * register and data as text, so a JSON number there fails, while ModbusDTOResponse holds data as a
 * whole number from 0 to 65535. A key absent from the JSON leaves its field null in a new object,
 * so code that needs a value must test for it first.
 */
#pragma once

#include "dtoclass.h"

// Firmware, production and system-utility objects. "new" and "register" are no member names.
#define VT_UPDATEFW_FIELDS(F)                                                                      \
    F(dto::String, status, "status")                                                               \
    F(dto::String, code, "code")
// code is text: {"code":"5"} is read, while {"code":5} fails with the message "code: expected a
// string".
VT_DTO_CLASS(UpdateFwDto, VT_UPDATEFW_FIELDS)

#define VT_REMOVEKNFIRMWARE_FIELDS(F) F(dto::Int32, platform, "platform")
VT_DTO_CLASS(RemoveKnFirmwareDto, VT_REMOVEKNFIRMWARE_FIELDS)

#define VT_FUSES_FIELDS(F)                                                                         \
    F(dto::UInt32, bank, "bank")                                                                   \
    F(dto::UInt32, word, "word")                                                                   \
    F(dto::UInt32, fuseword, "fuseword")                                                           \
    F(dto::String, status, "status")
VT_DTO_CLASS(FusesDTO, VT_FUSES_FIELDS)

#define VT_UPDATEPASSWORD_FIELDS(F)                                                                \
    F(dto::String, newPassword, "new")                                                             \
    F(dto::String, newRepeat, "new_repeat")                                                        \
    F(dto::String, old, "old")                                                                     \
    F(dto::String, user, "user")
VT_DTO_CLASS(UpdatePasswordDTO, VT_UPDATEPASSWORD_FIELDS)

#define VT_SYNCDATETIME_FIELDS(F) F(dto::String, datetime, "datetime")
VT_DTO_CLASS(SyncDateTimeDTO, VT_SYNCDATETIME_FIELDS)

#define VT_GETDATETIME_FIELDS(F) F(dto::String, datetime, "datetime")
VT_DTO_CLASS(GetDateTimeDTO, VT_GETDATETIME_FIELDS)

#define VT_GETHWREV_FIELDS(F) F(dto::String, hwrev, "hwrev")
VT_DTO_CLASS(GetHwRevDTO, VT_GETHWREV_FIELDS)

#define VT_MODBUS_FIELDS(F)                                                                        \
    F(dto::String, address, "address")                                                             \
    F(dto::String, registerAddress, "register")                                                    \
    F(dto::String, data, "data")
VT_DTO_CLASS(ModbusDTO, VT_MODBUS_FIELDS)

#define VT_MODBUSRESPONSE_FIELDS(F) F(dto::UInt16, data, "data")
VT_DTO_CLASS(ModbusDTOResponse, VT_MODBUSRESPONSE_FIELDS)
