#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <list>
#include <map>
#include <string>

#include <memory>

class QtTokenDatabaseManagerIf;

// The station controller's local authorization list and its tag-programming mode.
class TokenDatabaseManagerIf {
public:
    TokenDatabaseManagerIf(const QString& service, const QString& path,
                           const QDBusConnection& connection);
    ~TokenDatabaseManagerIf();
    TokenDatabaseManagerIf(const TokenDatabaseManagerIf&) = delete;
    TokenDatabaseManagerIf& operator=(const TokenDatabaseManagerIf&) = delete;

    // One map per tag in reply order, with exactly "uid" and "evseid" (decimal).
    std::list<std::map<std::string, std::string>> getTags();
    void addTag(const std::string& tag, int evseid);
    void removeTag(const std::string& tag);
    bool enterTagProgrammingMode();
    bool exitTagProgrammingMode();

private:
    std::unique_ptr<QtTokenDatabaseManagerIf> m_proxy;
};
