/*
 * Fills the outlet, RFID reader and meter objects of the status pages. The outlet and reader
 * builders get their values through a callback, called with numbers from 1 upwards, and append
 * them to arrays created beforehand. makeModbusMeter is handed its readings directly.
 */
#include "statusdtos.h"

#include "anynumber.h"
#include "textutils.h"

namespace dto {

std::shared_ptr<OutletStatesDto>
makeOutletStates(int outletCount, const std::function<OutletReading(int outlet)>& read)
{
    auto states = OutletStatesDto::createShared();
    states->outletmodes.emplace();
    states->outletstates.emplace();
    states->outletassignments.emplace();
    for (int outlet = 1; outlet <= 2; ++outlet) {
        // The callback is used only for outlets within the count: with outletCount 1, outlet 2
        // gets the fixed values without a call, and with 3 the third is never asked for.
        const OutletReading reading =
            outlet <= outletCount ? read(outlet)
                                  : OutletReading{QStringLiteral("N/A"), QStringLiteral("N/A"), 0};
        states->outletmodes->push_back(reading.mode);
        states->outletstates->push_back(reading.state);
        states->outletassignments->push_back(reading.assignment);
    }
    return states;
}

QString readerStatusText(int code)
{
    if (code == 0)
        return QStringLiteral("OK");
    if (code == 1)
        return QStringLiteral("ERROR");
    return QStringLiteral("Not attached / configured.");
}

std::shared_ptr<RfidStatusDto> makeRfidStatus(int readers,
                                              const std::function<int(int reader)>& errorCode)
{
    auto status = RfidStatusDto::createShared();
    status->nrreaders = readers;
    status->readerstatus.emplace();
    for (int reader = 1; reader <= readers; ++reader)
        status->readerstatus->push_back(readerStatusText(errorCode(reader)));
    return status;
}

std::shared_ptr<ModbusMeterInfoDto> makeModbusMeter(const QString& info, const QString& path,
                                                    const double (&currents)[3],
                                                    const double (&voltages)[3], double power,
                                                    double totalEnergy)
{
    auto meter = ModbusMeterInfoDto::createShared();
    meter->info = info;
    const std::vector<std::string> parts = splitString(path.toStdString(), "/", false);
    // Pieces 1 and 2 of the path are used and piece 0 is passed over; a path with too few pieces
    // leaves channel or address unset.
    if (parts.size() > 1)
        meter->channel = QString::fromStdString(parts[1]);
    if (parts.size() > 2)
        meter->address = QString::fromStdString(parts[2]);
    // Sized to three up front, since at() below throws on an index that is not there.
    meter->currents.emplace(3);
    meter->voltages.emplace(3);
    for (int phase = 0; phase < 3; ++phase) {
        setAnyFloat32(meter->currents->at(phase), currents[phase]);
        setAnyFloat32(meter->voltages->at(phase), voltages[phase]);
    }
    setAnyFloat32(meter->power, power);
    setAnyFloat64(meter->totenergy, totalEnergy);
    return meter;
}

} // namespace dto
