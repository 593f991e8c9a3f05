#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtKnFirmwareManagerIf;

// The load-balancing firmware store; no program of the station offers it.
class KnFirmwareManagerIf {
public:
    KnFirmwareManagerIf(const QString& service, const QString& path,
                        const QDBusConnection& connection);
    ~KnFirmwareManagerIf();
    KnFirmwareManagerIf(const KnFirmwareManagerIf&) = delete;
    KnFirmwareManagerIf& operator=(const KnFirmwareManagerIf&) = delete;

    // 8 is success; the other values are the store's states.
    int addFirmware(const QString& path);
    bool removeFirmware(int platform);

private:
    std::unique_ptr<QtKnFirmwareManagerIf> m_proxy;
};
