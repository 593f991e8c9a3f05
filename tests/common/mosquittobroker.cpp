/*
 * Writes a mosquitto configuration and its side files into a temporary folder, runs the broker on
 * them and reports success once the plain listener accepts a TCP connection. start() picks the
 * ports and writes everything, then hands over to _launch(), which restart() calls again on the
 * same files, so ports, users and keys outlive a restart. Users must therefore be set before
 * start().
 */
#include "mosquittobroker.h"

#include "childguard.h"
#include "freeport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

int MosquittoBroker::freePort()
{
    return freeServerPort();
}

bool MosquittoBroker::start(const QList<Key>& keys, bool pinTls12)
{
    // Run as root, the broker drops to its own user, which must still read its files.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::ExeOther);
    m_plainPort = freePort();
    // With per_listener_settings, the access options belong to the listener above them, so
    // passwords on the plain one leave the key listener alone. arg() fills the lowest marker
    // first: the port goes to %1 although %2 stands earlier in the text.
    QString config = QStringLiteral("per_listener_settings true\n"
                                    "persistence false\n"
                                    "user %2\n"
                                    "listener %1 127.0.0.1\nallow_anonymous true\n")
                         .arg(m_plainPort)
                         .arg(_userName());
    if (!m_users.isEmpty()) {
        QFile passwords(m_dir.filePath(QStringLiteral("passwords")));
        if (!passwords.open(QIODevice::WriteOnly))
            return false;
        for (auto it = m_users.cbegin(); it != m_users.cend(); ++it)
            passwords.write(QStringLiteral("%1:%2\n").arg(it.key(), it.value()).toUtf8());
        // Closing flushes the plain text, so that mosquitto_passwd, a separate process, finds
        // every line and can hash the file in place.
        passwords.close();
        // The broker reads hashed passwords only.
        if (QProcess::execute(QStringLiteral("mosquitto_passwd"),
                              {QStringLiteral("-U"), passwords.fileName()}) != 0)
            return false;
        // Set after the tool has run, so that the mode holds for the file as the tool left it.
        passwords.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // Must come before the key listener is appended: replace() changes every match, and that
        // listener has the same allow_anonymous line.
        config.replace(
            QStringLiteral("allow_anonymous true\n"),
            QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords.fileName()));
    }
    if (!keys.isEmpty()) {
        QFile psk(m_dir.filePath(QStringLiteral("psk")));
        if (!psk.open(QIODevice::WriteOnly))
            return false;
        for (const Key& k : keys)
            psk.write(QStringLiteral("%1:%2\n").arg(k.identity, k.hexKey).toUtf8());
        psk.close();
        psk.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        m_pskPort = freePort();
        config += QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                 "psk_hint station\npsk_file %2\n"
                                 "use_identity_as_username true\n")
                      .arg(m_pskPort)
                      .arg(psk.fileName());
    }
    if (pinTls12) {
        QFile ssl(m_dir.filePath(QStringLiteral("openssl.cnf")));
        if (!ssl.open(QIODevice::WriteOnly))
            return false;
        ssl.write("openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                  "system_default = tls12\n[tls12]\nMaxProtocol = TLSv1.2\n");
        ssl.close();
        ssl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // The cap on the TLS version reaches the broker alone, not the test's own OpenSSL. It
        // stays set on m_process, so restart() keeps it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OPENSSL_CONF"), ssl.fileName());
        m_process.setProcessEnvironment(env);
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(config.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    return _launch();
}

// Run as root, the broker would drop to its own user, and a change of user clears the signal
// that ends it with the test; so it keeps the test's user.
QString MosquittoBroker::_userName()
{
    // A user id without a passwd entry gives null.
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

bool MosquittoBroker::_launch()
{
    // Merged, so that log() and the warning below also carry what the broker writes to stderr.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    ChildGuard::guard(m_process);
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(5000))
        return false;
    // Ready once the plain listener accepts.
    QDeadlineTimer deadline(5000);
    // A broker that exits, say over a bad configuration, ends the loop at once instead of using up
    // the 5 s.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_plainPort);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    qWarning("mosquitto did not start: %s", m_process.readAll().constData());
    return false;
}

// Retained messages and sessions are gone afterwards, as persistence is off.
bool MosquittoBroker::restart()
{
    stop();
    return _launch();
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // SIGTERM gets 3 s, then SIGKILL follows; the second wait collects the killed process.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString MosquittoBroker::log() const
{
    // Reading empties the process's buffer, so each call returns only the output since the last
    // one.
    return QString::fromUtf8(const_cast<QProcess&>(m_process).readAll());
}
