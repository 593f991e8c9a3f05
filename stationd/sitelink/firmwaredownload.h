#pragma once

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>

class QHostInfo;

// Fetches the controller's firmware image over raw TCP and hands it to the installation once
// the controller closed the connection in order. A reset, an error or a stall installs nothing.
class FirmwareDownload : public QObject {
    Q_OBJECT
public:
    // Starts a download from the host unless one is running.
    static void requestFirmwareDownload(const QString& host);
    // Whether a download is running.
    static bool isRunning();

    explicit FirmwareDownload(const QString& host, QObject* parent = nullptr);
    ~FirmwareDownload() override;

Q_SIGNALS:
    // The connection closed in order and the file is complete, before the installation starts.
    void downloadFinished();

private Q_SLOTS:
    void _onLookedUp(const QHostInfo& info);
    void _onWritable();
    void _onReadyRead();

private:
    void _tryNextAddress();
    void _onConnected();
    void _finish();
    void _abandon(const QString& why);
    void _closeSocket();

    QString m_host;
    QList<QHostAddress> m_addresses;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QFile m_file;
    QTimer m_stallTimer;
    qint64 m_received = 0;
    bool m_connected = false;
    int m_lookupId = -1;
};
