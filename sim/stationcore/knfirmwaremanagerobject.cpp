/*
 * Records firmware calls and answers them from presets, whatever path or platform is passed; no
 * file is opened and nothing is stored.
 */
#include "knfirmwaremanagerobject.h"

#include "comhalvernstationcoreknfirmwaremanageradaptor.h"

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.KnFirmware");
} // namespace

KnFirmwareManagerObject::KnFirmwareManagerObject(QObject* parent)
    : SimObject(parent)
{
    new KNFirmwareManagerAdaptor(this);
    // A test changes these start values to make an add or a remove report another result, since
    // the slots hold no logic of their own.
    declareProperty(PresetInterface, QStringLiteral("AddResult"), 8);
    declareProperty(PresetInterface, QStringLiteral("RemoveResult"), true);
}

int KnFirmwareManagerObject::addFirmware(const QString&)
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("AddResult")).toInt();
}

bool KnFirmwareManagerObject::removeFirmware(int)
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("RemoveResult")).toBool();
}
