#pragma once

#include "dbuscall.h"
#include "webdbustypes.h"

#include <QDBusConnection>
#include <QString>

#include <exception>
#include <list>
#include <memory>
#include <string>

class QtWifiIf;

// A join the system manager refused or did not answer in time; what() is its message.
class WifiException : public std::exception {
public:
    explicit WifiException(std::string message)
        : m_message(std::move(message))
    {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The system manager's Wi-Fi client and hotspot. The passphrase is passed on, never kept.
class WifiIf {
public:
    WifiIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~WifiIf();
    WifiIf(const WifiIf&) = delete;
    WifiIf& operator=(const WifiIf&) = delete;

    int signalQuality();
    std::string security();
    std::string status();
    std::string hotSpotStatus();
    std::string ssid();
    std::string info();
    std::list<NetworkWifiScanResult> scan();
    // Waits up to the join bound of this call alone; any failure is a WifiException.
    void connect(const std::string& ssid, const std::string& passphrase,
                 const std::string& security);
    void forget();

private:
    std::string _text(const char* name);

    std::unique_ptr<QtWifiIf> m_proxy;
    DBusPropertyInterface m_properties;
};
