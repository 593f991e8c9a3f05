#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtHwMonIf;

// The platform's hardware monitor: the enclosure's tamper switch.
class HwMonIf {
public:
    HwMonIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~HwMonIf();
    HwMonIf(const HwMonIf&) = delete;
    HwMonIf& operator=(const HwMonIf&) = delete;

    bool getTamperPinState();

private:
    std::unique_ptr<QtHwMonIf> m_proxy;
};
