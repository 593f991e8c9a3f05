#pragma once

#include "simobject.h"

// "/KNFirmwareManager": addFirmware answers the preset "AddResult" (8, success), removeFirmware
// the preset "RemoveResult" (true); both on org.vantrel.sim.KnFirmware.
class KnFirmwareManagerObject : public SimObject {
    Q_OBJECT
public:
    explicit KnFirmwareManagerObject(QObject* parent = nullptr);

public Q_SLOTS:
    int addFirmware(const QString& path);
    bool removeFirmware(int platform);
};
