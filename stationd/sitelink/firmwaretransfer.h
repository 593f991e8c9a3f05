#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QAbstractSocket;

// Sends one image file over one accepted connection, paced by what the socket reports written.
class FirmwareTransfer : public QObject {
    Q_OBJECT
public:
    FirmwareTransfer(QAbstractSocket* socket, const QString& imagePath);
    ~FirmwareTransfer() override;

    // Connect to transferEnded first: a file that cannot be sent ends the transfer here.
    void start();

Q_SIGNALS:
    // Once, when the transfer ended in any way.
    void transferEnded();

private Q_SLOTS:
    void _onDisconnected();
    void _onBytesWritten(qint64 bytesWritten);

private:
    void _sendChunk(qint64 size);
    void _end();

    QPointer<QAbstractSocket> m_socket;
    QFile m_file;
    QString m_peer;
    QTimer m_stallTimer;
    bool m_completed = false;
    bool m_ended = false;
};
