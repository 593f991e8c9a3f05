#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>

namespace status {

enum StatusLed : qint32 { UserRed = 0, UserGreen = 1, BackendLed = 2 };

// One status LED of the controller board, as the LED class exposes it.
struct LedInfo {
    QString brightnessPath;
    QString triggerPath;
    QString delayOnPath;
    QString delayOffPath;
    qint32 delayOnMs;
    qint32 delayOffMs;
};

// The table, with the paths below VT_ROOT.
LedInfo ledInfo(StatusLed led);
// Writes the value and a line end; false when the file cannot be opened.
bool writeSysfsValue(const QString& path, qint32 value);
void ledOff(const LedInfo& led);
void ledOn(const LedInfo& led);

// The three status LEDs: factory reset on the red one, the hotspot on the green one, the backend
// connection (else the WAN) on the backend LED. They are dark before and after the daemon.
class StatusIndicator : public QObject {
    Q_OBJECT
public:
    explicit StatusIndicator(QObject* parent = nullptr);
    ~StatusIndicator() override;

    // 0 off, 1 on, 2 flashing; anything else does nothing.
    void setLed(StatusLed led, qint32 mode);

public Q_SLOTS:
    void onFactoryResetStarted();
    void onFactoryResetFinished(int result);
    void onHasWanConnection(bool hasWan);
    void onConnectedToBackend(bool connected);
    void onHotSpotStatus(const QString& status);

private:
    // delay_on and delay_off appear only once the timer trigger is set: retried from a timer for
    // a short while, dropped by a later request for the same LED.
    struct DelayRetry {
        QTimer timer;
        qint64 deadline = 0;
        bool onWritten = false;
    };

    void _off(StatusLed led);
    void _on(StatusLed led);
    void _flash(StatusLed led);
    void _retryDelays(StatusLed led);
    void _updateBackendLed();

    bool m_hasWan = false;
    bool m_backendConnected = false;
    std::array<DelayRetry, 3> m_retries;
};

} // namespace status
