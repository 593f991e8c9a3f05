#pragma once

#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ComHalvernLedmanagerInterface;
using LedManagerIf = ComHalvernLedmanagerInterface;
class QDBusServiceWatcher;

// The station controller's one client of the indicator daemon. Every request is sent without
// waiting for its answer, so an absent or failing daemon never holds up the station; requests
// made while it is off the bus are lost. The daemon forgets everything when it restarts, so each
// time its name appears the outlets' present states, what the reader's LEDs showed and the
// brightness values are sent again.
class LedManagerConnection : public QObject {
    Q_OBJECT
public:
    // Port and charge state of each outlet as the station has them now.
    using OutletStates = std::function<QList<std::pair<int, int>>()>;

    // The one the start-up installed (see RootInstalled).
    static LedManagerConnection& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(LedManagerConnection* connection);

    // On the system bus of that moment.
    LedManagerConnection();
    ~LedManagerConnection() override;

    void setOutletStates(OutletStates states) { m_outletStates = std::move(states); }

    // The outlet's charge state as its number.
    void setOutletState(int port, int state);
    void setOutletBrightness(int port, int brightness);
    // Outlets 1 and 2 alike, whatever the number of outlets.
    void setBrightness(int brightness);
    // Short-lived on the LEDs, so not sent again.
    void indicateOutlet(int port, int indication);
    void setRfidBrightness(int percentage);
    void indicateRfid(int indication);
    void enableRfid();
    void disableRfid();

private:
    void _resend();

    std::unique_ptr<LedManagerIf> m_ledManager;
    QDBusServiceWatcher* m_watcher;
    OutletStates m_outletStates;
    QMap<int, int> m_outletBrightness;
    std::optional<int> m_rfidBrightness;
    // The reader's LEDs show whichever came last: enabled or disabled, or an indication.
    std::optional<bool> m_rfidEnabled;
    std::optional<int> m_rfidIndication;
};
