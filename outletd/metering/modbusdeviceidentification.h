#pragma once

#include "clocktimer.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

class QTcpSocket;

// Asks a Modbus TCP meter who it is (function 43, MEI type 14, basic identification) over a
// connection of its own and keeps the objects it answers: 0 VendorName, 1 ProductCode,
// 2 MajorMinorRevision. A meter that cannot be reached is asked again on a new connection at
// the retry interval; a failed answer is final.
class ModbusDeviceIdentification : public QObject {
    Q_OBJECT
public:
    enum State { NotCompleted = 0, Failed = 1, Received = 2 };

    explicit ModbusDeviceIdentification(const QString& host, QObject* parent = nullptr);
    // The same on a port of its own; the other constructor takes port() at each attempt.
    ModbusDeviceIdentification(const QString& host, quint16 port, QObject* parent = nullptr);
    ~ModbusDeviceIdentification() override;

    int retrievalState() const { return m_state; }
    QString objectValue(int objectId) const { return m_objects.value(objectId); }
    static QString objectName(int objectId);

    // Port 502 and the 30 s between connection attempts, in one place for tests.
    static void setPort(quint16 port);
    static quint16 port();
    static void setRetryInterval(int milliseconds);

private Q_SLOTS:
    void _connected();
    void _disconnected();
    void _stateChanged(QAbstractSocket::SocketState state);

private:
    void _connect();
    void _releaseSocket();
    bool _retrieve();
    bool _parseResponse();
    void _setObjectValue(int objectId, const QString& text);

    int m_state = NotCompleted;
    QByteArray m_response;
    QString m_host;
    // 0: port() at each attempt.
    quint16 m_port = 0;
    QTcpSocket* m_socket = nullptr;
    QMap<int, QString> m_objects;
    ClockTimer m_retryTimer;
};
