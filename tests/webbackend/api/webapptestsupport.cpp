/*
 * Assembles the API in-process from a config.json written on the spot and serves it over HTTPS, so
 * tests can drive it with curl. TestApp::start builds the components in dependency order into one
 * AppComponent, makes the controllers from it and hands the router to a TestServer. Logins then
 * travel through the real server and come back as a cookie string for later requests. For
 * endpoints that must leave files alone, fileTree takes a snapshot before and after a request, and
 * BadBody::differences compares the two.
 */
#include "webapptestsupport.h"

#include "authfilehandler.h"
#include "config.h"
#include "controllers.h"
#include "dbusinterfaces.h"
#include "endpointauthorizer.h"
#include "httprouter.h"
#include "interceptor.h"
#include "loginsupport.h"
#include "ratelimiter.h"
#include "sessionmanager.h"
#include "ubootenv.h"
#include "webbackendadaptor.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

bool writeUsersFile(const QString& path, std::initializer_list<TestUser> users)
{
    using Handler = auth::AuthFileHandler;
    Handler::Records records;
    for (const TestUser& user : users) {
        auto record = std::make_shared<Handler::AuthInfo>();
        record->user = user.name;
        record->hash =
            Handler::hashPassword(user.name, user.password, Handler::HashType::SHA512).value();
        record->oem = user.oem;
        record->cs = user.cs;
        record->hashType = Handler::HashType::SHA512;
        records.push_back(record);
    }
    return writeBytes(path, QByteArray::fromStdString(Handler::format(records)));
}

bool TestApp::start(const QString& workDir, const QByteArray& serverJson, QString* error,
                    ServerLimits limits, std::optional<int> cacheRefreshMs)
{
    m_workDir = workDir;
    const QString configFile = workDir + QStringLiteral("/config.json");
    // The braces are added here: serverJson "a":1 gives {"server":{"a":1}}, and an empty one still
    // gives valid JSON.
    if (!writeBytes(configFile, "{\"server\":{" + serverJson + "}}")) {
        *error = QStringLiteral("cannot write ") + configFile;
        return false;
    }
    AppComponent& c = m_components;
    c.config = std::make_shared<Config>(configFile.toStdString(), false);
    makeWebBus(c);
    // Tests whether a value was passed, not the value itself, so 0 still creates the cache. This
    // comes before makeApiControllers, which receives the components as they are then.
    if (cacheRefreshMs)
        makeOutletStateCache(c, *cacheRefreshMs);
    c.ubootEnv = std::make_shared<UbootEnv>(c.fwEnvironment);
    c.authFileHandler = std::make_shared<auth::AuthFileHandler>(
        c.config->authFile.value_or(""), c.config->authFileFactory.value_or(""),
        c.config->authFileRead.value_or(""), c.fileSystemSync);
    c.rateLimiter = std::make_shared<auth::RateLimiter>();
    c.sessionManager = std::make_shared<auth::SessionManager>();
    c.endpointAuthorizer = std::make_shared<auth::EndpointAuthorizer>(c.authFileHandler);
    // The shared pointers are passed on as they stand, so the four parts above must exist by now;
    // the interceptor and the authorizer work on the same AuthFileHandler.
    c.interceptor = std::make_shared<auth::Interceptor>(c.rateLimiter, c.authFileHandler,
                                                        c.sessionManager, c.endpointAuthorizer);
    c.router = std::make_shared<HttpRouter>();
    m_assembly = makeApiControllers(c);
    m_server = std::make_unique<TestServer>(c.router, true, limits, "0.0.0.0");
    // The empty deleter makes this a non-owning pointer: TestServer owns the WebServer, and a
    // normal deleter would free it twice. It is valid only as long as m_server lives.
    c.server = std::shared_ptr<WebServer>(&m_server->server(), [](WebServer*) {});
    setupServer(c, m_assembly.controllers, m_assembly.unprotected);
    return m_server->start(error);
}

TestApp::~TestApp()
{
    // Ends the accept loop and joins its thread while the components and controllers still exist.
    m_server.reset();
}

QString TestApp::url(const QString& path, const QString& host) const
{
    // The path is filled in last, so a "%20" in it is not taken for a placeholder.
    return QStringLiteral("https://%1:%2%3").arg(host).arg(port()).arg(path);
}

CurlAnswer TestApp::login(const char* user, const char* password, const QStringList& route) const
{
    const QString file = m_workDir + QStringLiteral("/login.json");
    writeBytes(file,
               QJsonDocument(QJsonObject{{"username", user}, {"password", password}}).toJson());
    const QString host = route.isEmpty() ? QStringLiteral("127.0.0.1")
                                         : QString::fromStdString(ConfigPort::stationAddress);
    return curl(route + QStringList{"--data-binary", "@" + file, url("/api/status/login", host)});
}

QString TestApp::session(const TestUser& user, const QStringList& route) const
{
    // "session=ab; Path=/" becomes "session=ab"; without the header the result is empty.
    return login(user.name, user.password, route)
        .headers.value(QStringLiteral("set-cookie"))
        .section(QLatin1Char(';'), 0, 0);
}

QMap<QString, QString> fileTree(const QString& root, const QStringList& skip)
{
    QMap<QString, QString> files;
    // Hidden and System bring in dot files and broken links too, so a stray one shows up in the
    // comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // With root "/tmp/r", "/tmp/r/etc/x" becomes "/etc/x". The slash stays, so skip entries
        // need it too; they are plain prefixes, and "/etc/lo" also skips "/etc/log".
        const QString path = info.filePath().mid(root.size());
        if (std::any_of(skip.begin(), skip.end(),
                        [&](const QString& prefix) { return path.startsWith(prefix); }))
            continue;
        files.insert(
            path,
            QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()));
    }
    return files;
}

QByteArray formOf(const QByteArray& part, const QByteArray& fileName, const QByteArray& content)
{
    const QByteArray boundary(formBoundary);
    // Joined as QByteArray, which carries its length, so a NUL in the file name survives. The name
    // is not escaped.
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part +
           "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           content + "\r\n--" + boundary + "--\r\n";
}

namespace BadBody {

void addColumns()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<bool>("oem");
}

void row(const char* name, const char* path, const QStringList& body, int status, const char* text,
         const QStringList& calls, const QStringList& changed, bool oem)
{
    // The values must follow the order and types of addColumns.
    QTest::newRow(name) << QString::fromLatin1(path) << body << status << QByteArray(text) << calls
                        << changed << oem;
}

QStringList json(const QByteArray& text)
{
    return {QStringLiteral("--data-binary"), QString::fromUtf8(text)};
}

QStringList form(const char* fixture)
{
    return {QStringLiteral("-H"),
            QStringLiteral("Content-Type: multipart/form-data; boundary=") + formBoundary,
            QStringLiteral("--data-binary"), QStringLiteral("@F:") + QLatin1String(fixture)};
}

QStringList differences(const QMap<QString, QString>& before, QMap<QString, QString> after,
                        const QStringList& changed)
{
    QStringList found;
    for (const QString& file : changed) {
        if (!after.contains(file))
            found << file + QStringLiteral(": not written");
        after.remove(file);
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (changed.contains(it.key()))
            continue;
        // take also removes the entry, so after shrinks to the files before did not have. A
        // missing key yields an empty string, which fileTree never stores, hence "gone".
        const QString now = after.take(it.key());
        if (now != it.value())
            found << it.key() + QStringLiteral(": ") + it.value() + QStringLiteral(" -> ") +
                         (now.isEmpty() ? QStringLiteral("gone") : now);
    }
    for (auto it = after.begin(); it != after.end(); ++it)
        found << it.key() + QStringLiteral(": new");
    return found;
}

} // namespace BadBody
