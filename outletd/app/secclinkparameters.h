#pragma once

#include <QString>

// What the ISO 15118 link of one outlet is set up with.
struct SeccLinkParameters {
    QString evseId;
    int nominalVoltage = 230;
    int maxCurrent = 0;
    int nominalFrequency = 50;
    int minCurrent = 0;
    int port = 0;

    bool operator==(const SeccLinkParameters& other) const = default;
};
