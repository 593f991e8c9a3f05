#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>

class QtModemIf;

// The cellular modem's state, read property by property.
class ModemIf {
public:
    ModemIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~ModemIf();
    ModemIf(const ModemIf&) = delete;
    ModemIf& operator=(const ModemIf&) = delete;

    unsigned int signalQuality();
    std::string firmwareVersion();
    std::string imei();
    std::string manufacturer();
    std::string status();

private:
    std::string _text(const char* name);

    std::unique_ptr<QtModemIf> m_proxy;
    DBusPropertyInterface m_properties;
};
