#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>

class QtModemSimIf;

// The modem's SIM: its identities and the PIN lock. The PIN is neither logged nor kept.
class ModemSimIf {
public:
    ModemSimIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~ModemSimIf();
    ModemSimIf(const ModemSimIf&) = delete;
    ModemSimIf& operator=(const ModemSimIf&) = delete;

    std::string imsi();
    std::string usimId();
    bool simLock(bool lock, const std::string& pin);

private:
    std::unique_ptr<QtModemSimIf> m_proxy;
    DBusPropertyInterface m_properties;
};
