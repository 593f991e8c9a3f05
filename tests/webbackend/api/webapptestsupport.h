#pragma once

#include "kestrand.h"
#include "webtestsupport.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <string>

// A station user of the password file the fixture writes.
struct TestUser {
    const char* name;
    const char* password;
    bool oem = false;
    bool cs = false;
};

// The password file with these users, SHA-512 digests.
bool writeUsersFile(const QString& path, std::initializer_list<TestUser> users);

// The whole API as the program assembles it (bus layer, components, controllers, interceptor),
// served over HTTPS on every address of a free port. VT_ROOT and the test bus are set first.
class TestApp {
public:
    // serverJson: members of the "server" object of config.json, without braces. cacheRefreshMs:
    // the tick of the outlet-state cache as the program has it (0: signals only); without it the
    // outlet states are asked of the daemons on each request.
    bool start(const QString& workDir, const QByteArray& serverJson, QString* error,
               ServerLimits limits = {}, std::optional<int> cacheRefreshMs = std::nullopt);
    ~TestApp();

    AppComponent& components() { return m_components; }
    int port() const { return m_server->port(); }
    // https://<host>:<port><path>
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    // The answer of a login with these credentials; route: curl's options for the way in
    // (the config port is reached by "--interface 192.168.7.1" to the station's address).
    CurlAnswer login(const char* user, const char* password, const QStringList& route = {}) const;
    // "session=<id>" of a successful login, empty otherwise.
    QString session(const TestUser& user, const QStringList& route = {}) const;

private:
    QString m_workDir;
    AppComponent m_components;
    ApiAssembly m_assembly;
    std::unique_ptr<TestServer> m_server;
};

// Every file below root, by path below it, with its size and time of change; paths that begin
// with one of skip (files that change on their own) are left out.
QMap<QString, QString> fileTree(const QString& root, const QStringList& skip = {});

// A table of refused bodies: its columns are path, body (curl's options; "@F:name" stands for
// a fixture file), status, text (a piece of the answer), calls (beyond reads), changed (files
// below the root the endpoint may write, at its fixed name) and oem (a row for an OEM user).
namespace BadBody {
void addColumns();
void row(const char* name, const char* path, const QStringList& body, int status, const char* text,
         const QStringList& calls = {}, const QStringList& changed = {}, bool oem = false);
QStringList json(const QByteArray& text);
// The fixture file as a form posted whole.
QStringList form(const char* fixture);
// "path: before -> after" for each file that differs between the trees, the changed files left
// out; empty when none does.
QStringList differences(const QMap<QString, QString>& before, QMap<QString, QString> after,
                        const QStringList& changed);
} // namespace BadBody

// A multipart form of one file part as a browser sends it, the file name as bytes (NUL and all);
// formBoundary is its boundary.
inline constexpr char formBoundary[] = "vtbound";
QByteArray formOf(const QByteArray& part, const QByteArray& fileName, const QByteArray& content);
