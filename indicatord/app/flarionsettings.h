#pragma once

// The three keys the indicator daemon reads of the station's settings files. Every call reads
// the file anew, so a change by the station controller counts from the next call on.
class FlarionSettings {
public:
    static FlarionSettings& instance();

    // "ocpp/LightIntensity" of the station file; 0 when missing or not a number.
    int lightIntensity() const;
    // "KeepGreenPlugLitWhenUnavailable" of the station file; false when missing.
    bool keepGreenPlugLitWhenUnavailable() const;
    // "outlet/size" of the platform file; 2 when missing.
    int outletSize() const;

private:
    FlarionSettings() = default;
};
