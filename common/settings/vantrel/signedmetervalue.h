#pragma once

#include <QString>

// A signed meter reading as OCPP carries it in a sampled value of the signed-data format.
struct SignedMeterValue {
    QString signedMeterData;
    QString signingMethod;
    QString encodingMethod;
    QString publicKey;

    friend bool operator==(const SignedMeterValue&, const SignedMeterValue&) = default;
};
