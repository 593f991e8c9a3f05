/*
 * Declares the objects of the status pages and the login body, with builders for those that need
 * more than plain assignment. The field lists and VT_DTO_CLASS give the classes, and OutletReading
 * is the plain value a caller's callback returns to makeOutletStates. The three outlet arrays
 * belong together by position, so they have to be filled in step, one push to each per outlet.
 * ModbusInfoDto holds ModbusMeterInfoDto objects, so that class comes before it. Meter readings
 * can be a number or a text and therefore use Any.
 */
#pragma once

#include "dtoclass.h"

#include <functional>

// Station status objects of the status pages, and the login body.
#define VT_LOGIN_FIELDS(F)                                                                         \
    F(dto::String, username, "username")                                                           \
    F(dto::String, password, "password")
// A String can be null as well as empty, so code that reads a login has to test both members
// before dereferencing them, as pinProblem does for its PIN.
VT_DTO_CLASS(LoginDto, VT_LOGIN_FIELDS)

#define VT_ISALIVE_FIELDS(F)                                                                       \
    F(dto::String, status, "status")                                                               \
    F(dto::String, securityStatus, "securityStatus")
VT_DTO_CLASS(IsAliveDto, VT_ISALIVE_FIELDS)

#define VT_FIRMWARE_FIELDS(F)                                                                      \
    F(dto::String, version, "version")                                                             \
    F(dto::String, build, "build")
VT_DTO_CLASS(FirmwareDto, VT_FIRMWARE_FIELDS)

#define VT_SERIALNO_FIELDS(F) F(dto::String, serialno, "serialno")
VT_DTO_CLASS(SerialNoDto, VT_SERIALNO_FIELDS)

#define VT_SECURITYSTATUS_FIELDS(F) F(dto::String, securityStatus, "securityStatus")
VT_DTO_CLASS(SecurityStatusDto, VT_SECURITYSTATUS_FIELDS)

#define VT_CLEARSECURITYSTATUS_FIELDS(F) F(dto::String, done, "done")
VT_DTO_CLASS(ClearSecurityStatusDto, VT_CLEARSECURITYSTATUS_FIELDS)

#define VT_HASBACKENDCONNECTION_FIELDS(F) F(dto::Int32, backendconn, "backendconn")
VT_DTO_CLASS(HasBackendConnectionDto, VT_HASBACKENDCONNECTION_FIELDS)

#define VT_OUTLETSTATES_FIELDS(F)                                                                  \
    F(dto::Vector<dto::String>, outletmodes, "outletmodes")                                        \
    F(dto::Vector<dto::String>, outletstates, "outletstates")                                      \
    F(dto::Vector<dto::Int32>, outletassignments, "outletassignments")
VT_DTO_CLASS(OutletStatesDto, VT_OUTLETSTATES_FIELDS)

#define VT_RFIDSTATUS_FIELDS(F)                                                                    \
    F(dto::Int32, nrreaders, "nrreaders")                                                          \
    F(dto::Vector<dto::String>, readerstatus, "readerstatus")
VT_DTO_CLASS(RfidStatusDto, VT_RFIDSTATUS_FIELDS)

#define VT_MODBUSMETERINFO_FIELDS(F)                                                               \
    F(dto::String, info, "info")                                                                   \
    F(dto::String, channel, "channel")                                                             \
    F(dto::String, address, "address")                                                             \
    F(dto::Vector<dto::Any>, currents, "currents")                                                 \
    F(dto::Vector<dto::Any>, voltages, "voltages")                                                 \
    F(dto::Any, power, "power")                                                                    \
    F(dto::Any, totenergy, "totenergy")
VT_DTO_CLASS(ModbusMeterInfoDto, VT_MODBUSMETERINFO_FIELDS)

#define VT_MODBUSINFO_FIELDS(F)                                                                    \
    F(dto::String, status, "status")                                                               \
    F(dto::Vector<dto::Object<ModbusMeterInfoDto>>, modbusmeters, "modbusmeters")
VT_DTO_CLASS(ModbusInfoDto, VT_MODBUSINFO_FIELDS)

namespace dto {

// What the station reports of one outlet for the outlet-states answer.
struct OutletReading {
    // makeOutletStates appends this unchanged to outletmodes, where index 0 belongs to outlet 1.
    QString mode;
    // Lands at the same index of outletstates, so mode and state of one outlet stay paired.
    QString state;
    // 0 is the default here and also the value filled in for an outlet beyond the count, so 0
    // alone does not tell whether the outlet exists.
    int assignment = 0;
};
// Always two entries per array: outlets beyond the count are "N/A", "N/A" and 0.
std::shared_ptr<OutletStatesDto>
makeOutletStates(int outletCount, const std::function<OutletReading(int outlet)>& read);
// 0 "OK", 1 "ERROR", anything else "Not attached / configured.".
QString readerStatusText(int code);
// One entry per reader 1..count; an empty array for none.
std::shared_ptr<RfidStatusDto> makeRfidStatus(int readers,
                                              const std::function<int(int reader)>& errorCode);
// A meter of the measurement service: channel and address from its path, each reading a
// Float32 or "nan"; the total as a 64-bit number.
std::shared_ptr<ModbusMeterInfoDto> makeModbusMeter(const QString& info, const QString& path,
                                                    const double (&currents)[3],
                                                    const double (&voltages)[3], double power,
                                                    double totalEnergy);

} // namespace dto
