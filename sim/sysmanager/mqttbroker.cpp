#include "mqttbroker.h"

#include <QFile>
#include <QSaveFile>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr auto kPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
}

MqttBroker::MqttBroker()
{
    // A hang-up before mosquitto has set its handler would end it: the reload waits for that.
    m_reloadTimer.setInterval(50);
    QObject::connect(&m_reloadTimer, &QTimer::timeout, &m_process, [this] { _reloadWhenUp(); });
}

MqttBroker::~MqttBroker()
{
    stop();
}

void MqttBroker::stop()
{
    m_reloadTimer.stop();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

QByteArray MqttBroker::_config(bool psk, int plainPort, int pskPort) const
{
    // Run as root, the broker would drop to a user of its own, which also clears the signal
    // that ends it with the stand-in: it stays the stand-in's user, and the files stay readable
    // for a broker that drops anyway.
    const passwd* user = ::getpwuid(::geteuid());
    QString config = QStringLiteral("per_listener_settings true\npersistence false\n"
                                    "listener %1 127.0.0.1\nallow_anonymous true\n")
                         .arg(plainPort);
    if (user && user->pw_name)
        config.prepend(QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(user->pw_name)));
    if (psk) {
        config += QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                 "psk_hint station\npsk_file %2\nuse_identity_as_username true\n")
                      .arg(pskPort)
                      .arg(m_dir.filePath(QStringLiteral("keys")));
    }
    return config.toUtf8();
}

bool MqttBroker::_writeFile(const QString& name, const QByteArray& content)
{
    // Replaced whole, never rewritten in place: a broker that is still coming up may be reading
    // the old file, and a truncated configuration would leave it without its listeners.
    QSaveFile file(m_dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.setPermissions(kPermissions) && file.commit();
}

bool MqttBroker::_writeFiles(const QByteArray& config, const QByteArray& keys)
{
    QFile::setPermissions(m_dir.path(), kPermissions | QFile::ExeOwner | QFile::ExeOther);
    // A copy the broker's user can read; the station's own table stays as written.
    return _writeFile(QStringLiteral("keys"), keys) &&
           _writeFile(QStringLiteral("openssl.cnf"),
                      "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                      "system_default = tls12\n[tls12]\nMaxProtocol = TLSv1.2\n") &&
           _writeFile(QStringLiteral("mosquitto.conf"), config);
}

bool MqttBroker::_isUp() const
{
    // Its listeners open once the configuration is read and its signal handlers are set.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(m_plainPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listening && _catchesHangup();
}

bool MqttBroker::_catchesHangup() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Read whole: a /proc file has no size, so it is always at its end.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong caught = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (caught & (1ull << (SIGHUP - 1)));
        }
    }
    return false;
}

void MqttBroker::_reloadWhenUp()
{
    // One whose start outlasted the wait for it is still coming up: the reload waits for it too.
    if (m_process.state() == QProcess::NotRunning) {
        m_reloadTimer.stop();
        return;
    }
    if (!_isUp()) {
        m_reloadTimer.start();
        return;
    }
    m_reloadTimer.stop();
    ::kill(pid_t(m_process.processId()), SIGHUP);
}

bool MqttBroker::start(bool psk, int plainPort, int pskPort, const QString& keyTable)
{
    if (!m_dir.isValid())
        return false;
    QByteArray keys;
    if (psk) {
        QFile source(keyTable);
        if (source.open(QIODevice::ReadOnly))
            keys = source.readAll();
    }
    const QByteArray config = _config(psk, plainPort, pskPort);
    if (m_process.state() != QProcess::NotRunning && config == m_config) {
        // The same broker: a changed key table is reread, an unchanged one changes nothing.
        if (keys == m_keys)
            return true;
        if (!_writeFile(QStringLiteral("keys"), keys))
            return false;
        m_keys = keys;
        _reloadWhenUp();
        return true;
    }
    stop();
    if (!_writeFiles(config, keys))
        return false;
    m_config = config;
    m_keys = keys;
    m_psk = psk;
    m_plainPort = plainPort;
    m_pskPort = pskPort;
    // TLS 1.2 is pinned through OpenSSL: the broker's own option only sets a minimum.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENSSL_CONF"), m_dir.filePath(QStringLiteral("openssl.cnf")));
    m_process.setProcessEnvironment(env);
    // Ends with the stand-in, however that ends: killed, as a broker without persistence has
    // nothing to save, and never left behind by a stand-in that ended before the signal was set.
    const pid_t standIn = ::getpid();
    m_process.setChildProcessModifier([standIn] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != standIn)
            ::_exit(127);
    });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    return m_process.waitForStarted(3000);
}
