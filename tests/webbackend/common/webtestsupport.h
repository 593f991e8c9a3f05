#pragma once

#include "webserver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <thread>

// A file of the test written whole, its folder made first; false when that fails.
bool writeBytes(const QString& path, const QByteArray& data);
// The file's content, empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Installs a logger writing to a file of the test; the lines written so far.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }

private:
    QTemporaryDir m_dir;
    std::FILE* m_stream = nullptr;
};

// A self-signed certificate and its key, made for the test.
class TestCertificate {
public:
    TestCertificate();
    bool isValid() const { return m_valid; }
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("key.pem")); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// One answer as curl saw it.
struct CurlAnswer {
    int exitCode = -1;
    int status = 0;
    // Header names in lower case.
    QMap<QString, QString> headers;
    QByteArray body;
    QByteArray errorOutput;
};
// Runs curl on loopback, certificates not checked, the answer's headers included.
CurlAnswer curl(const QStringList& arguments);
// The "message=" line of an error answer, empty for none.
QByteArray messageOf(const CurlAnswer& answer);
// The body as a JSON object, empty when it is none.
QJsonObject jsonOf(const CurlAnswer& answer);

// Moves the process into a network namespace of its own whose loopback is named "config" and
// carries these addresses (with prefix), so the config port is real. Call first in main, before
// any thread exists; false without the right to (not root) or when a step fails.
bool enterConfigPortNamespace(const QStringList& addresses);

// A web server on 127.0.0.1 and a free port, its accept loop on a thread of its own.
class TestServer {
public:
    explicit TestServer(std::shared_ptr<HttpRouter> router, bool tls = true,
                        ServerLimits limits = {}, std::string address = "127.0.0.1");
    ~TestServer();
    bool start(QString* error = nullptr);
    WebServer& server() { return *m_server; }
    int port() const { return m_server->port(); }
    QString url(const QString& path) const;

private:
    // One certificate per test program: making one takes a while.
    static const TestCertificate& certificate();
    bool m_tls;
    std::string m_address;
    std::shared_ptr<WebServer> m_server;
    std::thread m_thread;
};
