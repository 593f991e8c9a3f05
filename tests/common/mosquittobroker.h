#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real mosquitto on loopback for one test: an anonymous plain listener and, when keys are
// given, a pre-shared-key listener, which negotiates TLS 1.3 unless pinned to 1.2 (through
// OpenSSL's configuration: the broker's own option only sets a minimum). Ports are free ones.
class MosquittoBroker {
public:
    struct Key {
        QString identity;
        QString hexKey;
    };

    MosquittoBroker() = default;
    ~MosquittoBroker();

    // Before start: the plain listener then admits only these users (name to password).
    void setUsers(const QMap<QString, QString>& users) { m_users = users; }
    bool start(const QList<Key>& keys = {}, bool pinTls12 = false);
    bool restart();
    void stop();

    int plainPort() const { return m_plainPort; }
    int pskPort() const { return m_pskPort; }
    QString log() const;

    static int freePort();

private:
    static QString _userName();
    bool _launch();

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_plainPort = 0;
    int m_pskPort = 0;
    QMap<QString, QString> m_users;
};
