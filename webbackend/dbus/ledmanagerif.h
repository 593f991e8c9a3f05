#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtLedManagerIf;

// The RFID reader's LEDs of the indicator daemon.
class LedManagerIf {
public:
    LedManagerIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~LedManagerIf();
    LedManagerIf(const LedManagerIf&) = delete;
    LedManagerIf& operator=(const LedManagerIf&) = delete;

    void setRfidBrightness(int percentage);
    void indicateRfid(int indication);

private:
    std::unique_ptr<QtLedManagerIf> m_proxy;
};
