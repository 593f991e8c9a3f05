#include "mqttbroker.h"

#include <QFile>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr auto kPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
}

MqttBroker::~MqttBroker()
{
    stop();
}

void MqttBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

bool MqttBroker::_writeConfig(bool psk, int plainPort, int pskPort, const QString& keyTable)
{
    // Run as root, the broker would drop to a user of its own, which also clears the signal
    // that ends it with the stand-in: it stays the stand-in's user, and the files stay readable
    // for a broker that drops anyway.
    QFile::setPermissions(m_dir.path(), kPermissions | QFile::ExeOwner | QFile::ExeOther);
    const passwd* user = ::getpwuid(::geteuid());
    QString config = QStringLiteral("per_listener_settings true\npersistence false\n"
                                    "listener %1 127.0.0.1\nallow_anonymous true\n")
                         .arg(plainPort);
    if (user && user->pw_name)
        config.prepend(QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(user->pw_name)));
    if (psk) {
        // A copy the broker's user can read; the station's own table stays as written.
        const QString keys = m_dir.filePath(QStringLiteral("keys"));
        QFile::remove(keys);
        QFile source(keyTable);
        QFile copy(keys);
        if (!copy.open(QIODevice::WriteOnly))
            return false;
        if (source.open(QIODevice::ReadOnly))
            copy.write(source.readAll());
        copy.close();
        copy.setPermissions(kPermissions);
        config += QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                 "psk_hint station\npsk_file %2\nuse_identity_as_username true\n")
                      .arg(pskPort)
                      .arg(keys);
        QFile ssl(m_dir.filePath(QStringLiteral("openssl.cnf")));
        if (!ssl.open(QIODevice::WriteOnly))
            return false;
        ssl.write("openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                  "system_default = tls12\n[tls12]\nMaxProtocol = TLSv1.2\n");
        ssl.close();
        ssl.setPermissions(kPermissions);
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(config.toUtf8());
    file.close();
    file.setPermissions(kPermissions);
    return true;
}

bool MqttBroker::start(bool psk, int plainPort, int pskPort, const QString& keyTable)
{
    if (!m_dir.isValid() || !_writeConfig(psk, plainPort, pskPort, keyTable))
        return false;
    const bool same = psk == m_psk && plainPort == m_plainPort && pskPort == m_pskPort;
    if (m_process.state() == QProcess::Running && same) {
        ::kill(pid_t(m_process.processId()), SIGHUP);
        return true;
    }
    stop();
    m_psk = psk;
    m_plainPort = plainPort;
    m_pskPort = pskPort;
    // TLS 1.2 is pinned through OpenSSL: the broker's own option only sets a minimum.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENSSL_CONF"), m_dir.filePath(QStringLiteral("openssl.cnf")));
    m_process.setProcessEnvironment(env);
    // Ends with the stand-in, however that ends.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    return m_process.waitForStarted(3000);
}
