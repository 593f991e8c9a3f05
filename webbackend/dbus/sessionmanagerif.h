#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <string>

#include <memory>

class QtSessionManagerIf;

// The station controller's session manager: the vehicle address of an outlet.
class SessionManagerIf {
public:
    SessionManagerIf(const QString& service, const QString& path,
                     const QDBusConnection& connection);
    ~SessionManagerIf();
    SessionManagerIf(const SessionManagerIf&) = delete;
    SessionManagerIf& operator=(const SessionManagerIf&) = delete;

    std::string getMac(int port);

private:
    std::unique_ptr<QtSessionManagerIf> m_proxy;
};
