#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtPortvanePtmIf;

// The outlet daemon's production-test object; on the bus only in production-test mode.
class PortvanePtmIf {
public:
    PortvanePtmIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~PortvanePtmIf();
    PortvanePtmIf(const PortvanePtmIf&) = delete;
    PortvanePtmIf& operator=(const PortvanePtmIf&) = delete;

    bool testRS485();

private:
    std::unique_ptr<QtPortvanePtmIf> m_proxy;
};
