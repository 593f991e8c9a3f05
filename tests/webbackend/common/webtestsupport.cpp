/*
 * Gives the web tests their surroundings: files, a captured log, a certificate, an HTTP client and
 * a running server. The certificate, the requests and the network set-up come from the external
 * programs openssl, curl and ip, each run with a time limit. TestServer opens its listener on the
 * caller's thread, then runs the accept loop on its own thread until the destructor stops and
 * joins it.
 */
#include "webtestsupport.h"

#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <sched.h>

bool writeBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

LogCapture::LogCapture()
{
    m_stream = std::fopen(m_dir.filePath(QStringLiteral("log")).toLocal8Bit().constData(), "w");
    Logger::install(std::make_shared<Logger>(m_stream));
}

LogCapture::~LogCapture()
{
    // Uninstalled before the stream is closed, so that no later log line goes to a closed file.
    Logger::install(nullptr);
    std::fclose(m_stream);
}

QStringList LogCapture::lines() const
{
    // Reads through a handle of its own, so it sees only what has been flushed from m_stream.
    QFile file(m_dir.filePath(QStringLiteral("log")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TestCertificate::TestCertificate()
{
    QProcess openssl;
    // -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), certificateFile(),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost")});
    m_valid = openssl.waitForFinished(20000) && openssl.exitStatus() == QProcess::NormalExit &&
              openssl.exitCode() == 0;
}

CurlAnswer curl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sk"), QStringLiteral("-i"),
                              QStringLiteral("--max-time"), QStringLiteral("20")} +
                      arguments);
    CurlAnswer answer;
    // curl gives up by itself after 20 seconds, so this longer wait normally still gets its exit
    // code. If curl cannot start or hangs, the answer keeps its defaults, exit code -1 and status
    // 0.
    if (!process.waitForFinished(30000))
        return answer;
    answer.exitCode = process.exitCode();
    answer.errorOutput = process.readAllStandardError();
    QByteArray output = process.readAllStandardOutput();
    // Interim answers (100 Continue) come first.
    while (output.startsWith("HTTP/1.1 100")) {
        const qsizetype end = output.indexOf("\r\n\r\n");
        output = output.mid(end + 4);
    }
    const qsizetype end = output.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? output : output.left(end);
    answer.body = end < 0 ? QByteArray() : output.mid(end + 4);
    const QList<QByteArray> lines = head.split('\n');
    // "HTTP/1.1 404 Not Found" gives 404; with no output at all the status stays 0.
    if (!lines.isEmpty())
        answer.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Trimming drops the "\r" left by splitting at "\n". Only the first colon separates, so
        // values may contain more; of repeated headers the last one wins.
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.insert(QString::fromLatin1(line.left(colon)).toLower(),
                                  QString::fromLatin1(line.mid(colon + 1).trimmed()));
    }
    return answer;
}

TestServer::TestServer(std::shared_ptr<HttpRouter> router, bool tls, ServerLimits limits,
                       std::string address)
    : m_tls(tls)
    , m_address(std::move(address))
    , m_server(std::make_shared<WebServer>(std::move(router), limits))
{}

TestServer::~TestServer()
{
    // run has to return before the join can. A thread still joinable when destroyed would
    // terminate the program; it is not joinable if start never got as far as creating it.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool TestServer::start(QString* error)
{
    ListenerSettings settings;
    settings.address = m_address;
    settings.tls = m_tls;
    settings.certificateFile = certificate().certificateFile().toStdString();
    settings.privateKeyFile = certificate().keyFile().toStdString();
    std::string text;
    // Opened before the thread exists, so a failure reaches the caller as text.
    if (!m_server->open(settings, &text)) {
        if (error)
            *error = QString::fromStdString(text);
        return false;
    }
    // The lambda holds its own shared pointer, keeping the server alive while run executes.
    m_thread = std::thread([server = m_server] { server->run(); });
    // A stop before the accept loop runs would be missed.
    for (int i = 0; i < 500 && !m_server->isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // False after about 5 seconds (500 waits of 10 ms) without a running loop; the destructor
    // still joins the thread.
    return m_server->isRunning();
}

const TestCertificate& TestServer::certificate()
{
    // Made on the first start and kept until the program ends, together with its temporary folder.
    static const TestCertificate shared;
    return shared;
}

QString TestServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port())
        .arg(path);
}

QByteArray messageOf(const CurlAnswer& answer)
{
    const qsizetype at = answer.body.indexOf("message=");
    // Skips the 8 characters of "message=" and drops the body's last one: "message=No\n" gives
    // "No".
    return at < 0 ? QByteArray() : answer.body.mid(at + 8).chopped(1);
}

QJsonObject jsonOf(const CurlAnswer& answer)
{
    return QJsonDocument::fromJson(answer.body).object();
}

namespace {
bool runQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}
} // namespace

bool enterConfigPortNamespace(const QStringList& addresses)
{
    // Child processes inherit the namespace, so ip and curl work inside it. The process stays
    // there even if a later step fails.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    // Renamed before it is brought up, while the new namespace's loopback is still down.
    bool ready = runQuietly("ip", {"link", "set", "lo", "name", "config"}) &&
                 runQuietly("ip", {"link", "set", "config", "up"});
    for (const QString& address : addresses)
        ready = ready && runQuietly("ip", {"addr", "add", address, "dev", "config"});
    return ready;
}
