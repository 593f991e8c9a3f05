/*
 * Declares the number-carrying objects for load, memory, CPU, erase blocks and uptime. Each
 * VT_..._FIELDS macro lists its fields as type, C++ member and key, and applies the macro passed
 * as F to every one of them. VT_DTO_CLASS takes that list with the class name, so a field is
 * stated once and a new one needs only a new F line. The erase-block values are whole Int32
 * numbers, the others Float32.
 */
#pragma once

#include "dtoclass.h"

// System performance objects. The keys are the web interface's ("Cashed" is spelt so).
#define VT_LOADAVERAGE_FIELDS(F)                                                                   \
    F(dto::Float32, oneMinute, "1min")                                                             \
    F(dto::Float32, fiveMinutes, "5min")                                                           \
    F(dto::Float32, fifteenMinutes, "15min")
// Member and key are separate: "1min" starts with a digit and could not be a C++ identifier.
// Renaming oneMinute leaves the key alone, while changing the quoted text changes the key. In a
// list, each line but the last ends in a backslash; one missing cuts the list short, and one too
// many pulls the VT_DTO_CLASS line into the macro.
VT_DTO_CLASS(LoadAverageDTO, VT_LOADAVERAGE_FIELDS)

#define VT_MEMORYINFO_FIELDS(F)                                                                    \
    F(dto::Float32, Used, "Used")                                                                  \
    F(dto::Float32, Total, "Total")                                                                \
    F(dto::Float32, Free, "Free")                                                                  \
    F(dto::Float32, Shared, "Shared")                                                              \
    F(dto::Float32, Cashed, "Cashed")
VT_DTO_CLASS(MemoryInfoDto, VT_MEMORYINFO_FIELDS)

#define VT_CPUINFO_FIELDS(F)                                                                       \
    F(dto::Float32, us, "us")                                                                      \
    F(dto::Float32, sy, "sy")                                                                      \
    F(dto::Float32, ni, "ni")                                                                      \
    F(dto::Float32, id, "id")                                                                      \
    F(dto::Float32, wa, "wa")                                                                      \
    F(dto::Float32, hi, "hi")                                                                      \
    F(dto::Float32, si, "si")
VT_DTO_CLASS(CpuInfoDto, VT_CPUINFO_FIELDS)

#define VT_UBINFO_FIELDS(F)                                                                        \
    F(dto::Int32, NrOfBadEraseBlocks, "NrOfBadEraseBlocks")                                        \
    F(dto::Int32, CurrentMaxEraseCounterValue, "CurrentMaxEraseCounterValue")                      \
    F(dto::Int32, ReservedEraseBlock, "ReservedEraseBlock")
VT_DTO_CLASS(UbInfoDto, VT_UBINFO_FIELDS)

#define VT_UPTIME_FIELDS(F) F(dto::Float32, uptime, "uptime")
VT_DTO_CLASS(UpTimeDto, VT_UPTIME_FIELDS)
