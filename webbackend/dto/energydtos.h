#pragma once

#include "dtoclass.h"

#include <QStringList>
#include <QVariantMap>

#include <map>

// Outlet and meter energy objects of the energy pages.
#define VT_OCUINFO_FIELDS(F)                                                                       \
    F(dto::String, state, "state")                                                                 \
    F(dto::String, state_v, "state_v")                                                             \
    F(dto::Int32, assignment, "assignment")                                                        \
    F(dto::String, evmac, "evmac")
VT_DTO_CLASS(OcuInfoDto, VT_OCUINFO_FIELDS)

#define VT_UNITS_FIELDS(F)                                                                         \
    F(dto::String, voltage, "voltage")                                                             \
    F(dto::String, current, "current")                                                             \
    F(dto::String, power, "power")                                                                 \
    F(dto::String, energy, "energy")
VT_DTO_CLASS(UnitsDto, VT_UNITS_FIELDS)

#define VT_LINEINFO_FIELDS(F)                                                                      \
    F(dto::Any, voltage, "voltage")                                                                \
    F(dto::Any, current, "current")
VT_DTO_CLASS(LineInfoDto, VT_LINEINFO_FIELDS)

// totalenergy is held as a 64-bit number (see dto::fillMeterInfo).
#define VT_METERINFO_FIELDS(F)                                                                     \
    F(dto::String, info, "info")                                                                   \
    F(dto::String, path, "path")                                                                   \
    F(dto::Object<UnitsDto>, units, "units")                                                       \
    F(dto::PairList<dto::Object<LineInfoDto>>, lines, "lines")                                     \
    F(dto::Any, power, "power")                                                                    \
    F(dto::Any, totalenergy, "totalenergy")                                                        \
    F(dto::String, status, "status")
VT_DTO_CLASS(MeterInfoDto, VT_METERINFO_FIELDS)

#define VT_OUTLETINFO_FIELDS(F)                                                                    \
    F(dto::Object<OcuInfoDto>, outlet, "outlet")                                                   \
    F(dto::Object<MeterInfoDto>, meterinfo, "meterinfo")
VT_DTO_CLASS(OutletInfoDto, VT_OUTLETINFO_FIELDS)

#define VT_PUBLICKEY_FIELDS(F)                                                                     \
    F(dto::Float32, outlet, "outlet")                                                              \
    F(dto::String, publicKey, "publicKey")
VT_DTO_CLASS(PublicKeyDto, VT_PUBLICKEY_FIELDS)

namespace dto {

// A meter's readings from its value map: fixed units, L1-L3, power, total energy in Wh (the
// map's kWh times 1000, as a 64-bit number so large totals keep their whole Wh), info, and
// path and status only where the map has them. A missing number is 0, a NaN "nan".
std::shared_ptr<MeterInfoDto> fillMeterInfo(const QVariantMap& values);
// The first measurement-service path whose third part is the outlet number; "N/A" for none.
QString outletMeterPath(int outlet, const QStringList& meterPaths);
// The energy answers: outlets keyed "1", "2", ... in ascending order; external meters in order.
PairList<Object<OutletInfoDto>> outletEnergy(const std::map<int, Object<OutletInfoDto>>& outlets);
Vector<Object<MeterInfoDto>> externalMeters(const QList<QVariantMap>& meters);

} // namespace dto
