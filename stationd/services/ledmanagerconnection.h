#pragma once

#include <QObject>

#include <memory>

class ComHalvernLedmanagerInterface;
using LedManagerIf = ComHalvernLedmanagerInterface;

// The station controller's one client of the indicator daemon. Every request is sent without
// waiting for its answer, so an absent or failing daemon never holds up the station; requests
// made while it is off the bus are lost.
class LedManagerConnection : public QObject {
    Q_OBJECT
public:
    // Built on first use, on the system bus of that moment; lives until the process ends.
    static LedManagerConnection& instance();
    ~LedManagerConnection() override;

    // The outlet's charge state as its number.
    void setOutletState(int port, int state);
    void setOutletBrightness(int port, int brightness);
    // Outlets 1 and 2 alike, whatever the number of outlets.
    void setBrightness(int brightness);
    void indicateOutlet(int port, int indication);
    void setRfidBrightness(int percentage);
    void indicateRfid(int indication);
    void enableRfid();
    void disableRfid();

private:
    LedManagerConnection();

    std::unique_ptr<LedManagerIf> m_ledManager;
};
