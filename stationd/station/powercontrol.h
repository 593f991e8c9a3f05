#pragma once

// What the station and its outlets ask of the power controller of the station's load-balancing
// mode, in whole amperes; the smart-charging area implements it.
class PowerControl {
public:
    virtual ~PowerControl() = default;

    // Divides the current among the outlets again, now.
    virtual void scheduleNow() = 0;
    // The charging profiles' limit of the station; Constants::NoLimitCurrent for none.
    virtual void setCurrentMaxProfile(int limit) = 0;
    // The station's temperature derating limit; Constants::NoLimitCurrent for none.
    virtual int tempLimit() const = 0;
    virtual void setTempLimit(int limit) = 0;
};
