#pragma once

#include <QObject>

#include <optional>

class ComHalvernLedmanagerInterface;
class QDBusServiceWatcher;

// One outlet's link to the indicator daemon's LEDs. Every request is sent without waiting and
// its answer dropped, so an absent or failing indicator daemon goes unnoticed. The indicator
// daemon forgets everything when it restarts: each time its name appears on the bus, the last
// state and brightness are sent again.
class Led : public QObject {
    Q_OBJECT
public:
    // Port 1-based; the client of the indicator daemon is made here, on the system bus.
    explicit Led(int port, QObject* parent = nullptr);
    ~Led() override;

    int port() const { return m_port; }

    // An EvseManagerTypes::ChargeState value.
    virtual void setState(int state);
    virtual void setBrightness(int brightness);
    // An indication code of the indicator daemon; short-lived, so not sent again.
    virtual void indicate(int indication);

private:
    void _resend();

    const int m_port;
    ComHalvernLedmanagerInterface* m_ledManager;
    QDBusServiceWatcher* m_watcher;
    std::optional<int> m_state;
    std::optional<int> m_brightness;
};
