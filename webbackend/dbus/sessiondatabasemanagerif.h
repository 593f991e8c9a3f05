#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

class QtSessionDatabaseManagerIf;

// The station controller's stored charging sessions.
class SessionDatabaseManagerIf {
public:
    SessionDatabaseManagerIf(const QString& service, const QString& path,
                             const QDBusConnection& connection);
    ~SessionDatabaseManagerIf();
    SessionDatabaseManagerIf(const SessionDatabaseManagerIf&) = delete;
    SessionDatabaseManagerIf& operator=(const SessionDatabaseManagerIf&) = delete;

    void clearSessions();

private:
    std::unique_ptr<QtSessionDatabaseManagerIf> m_proxy;
};
