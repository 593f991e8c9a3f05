#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// Stands between the MQTT library and its TCP connection, which the library would read without
// bound: the library's socket number is turned into one end of a local socket pair, and this
// passes the bytes across in both directions, counting what comes from the broker. Past a
// budget since the library last completed a packet it stops reading and tells.
class MqttWire : public QObject {
    Q_OBJECT
public:
    explicit MqttWire(std::int64_t budget, QObject* parent = nullptr);
    ~MqttWire() override;
    MqttWire(const MqttWire&) = delete;
    MqttWire& operator=(const MqttWire&) = delete;

    // Takes over the library's connection on socket; false when it could not (nothing changed).
    bool takeOver(int socket);
    // The TCP socket itself.
    int wireSocket() const { return m_wire; }
    // The library completed a packet: the budget counts from what was passed so far.
    void packetDone() { m_mark = m_passed; }
    // Passes what the library wrote on to the broker now, as far as the socket takes it.
    void flush();

signals:
    // The broker sent more than the budget without the library completing a packet.
    void overflowed();

private:
    void _fromLibrary();
    void _toWire();
    void _fromWire();
    void _toLibrary();
    // The broker's side ended: what it sent still reaches the library, then its end closes.
    void _wireEnded();
    void _update();

    std::int64_t m_budget;
    std::int64_t m_passed = 0;
    std::int64_t m_mark = 0;
    int m_wire = -1;
    int m_local = -1;
    bool m_wireEnded = false;
    bool m_overflowed = false;
    QByteArray m_toWire;
    QByteArray m_toLibrary;
    std::unique_ptr<QSocketNotifier> m_wireRead;
    std::unique_ptr<QSocketNotifier> m_wireWrite;
    std::unique_ptr<QSocketNotifier> m_localRead;
    std::unique_ptr<QSocketNotifier> m_localWrite;
};
