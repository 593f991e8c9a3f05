#pragma once

#include <QByteArray>
#include <QMap>
#include <QThread>

class OcuBusObject;
class OcuUnit;
class RtuUnit;

// The slave side of a Modbus RTU line on a thread of its own, so that the line keeps its
// timing whatever the bus side does. Frames are cut by the length their function code gives,
// or at a silence for codes it does not know; every frame is recorded, frames with a bad CRC
// are dropped with what follows them until the line falls silent, and the unit at the frame's
// address answers.
class RtuSlave : public QThread {
    Q_OBJECT
public:
    RtuSlave(int lineFd, OcuBusObject* bus, const QMap<quint8, OcuUnit*>& units,
             QObject* parent = nullptr);
    ~RtuSlave() override;

    // Another unit on the line, such as a meter; before the thread starts.
    void addUnit(quint8 address, RtuUnit* unit) { m_units.insert(address, unit); }

    // Ends the thread; safe from any thread.
    void stop();

    // The length of the request at the start of the buffer, CRC included: 0 while more bytes
    // are needed to tell, -1 for a function code that does not tell.
    static int requestLength(const QByteArray& buffer);
    // The text a frame is recorded as, such as modbus.ReadHoldingRegisters(81, 256, 1).
    static QString describe(const QByteArray& frame);

protected:
    void run() override;

private:
    void _takeFrames(QByteArray& buffer, bool& discarding);
    void _takeAtSilence(const QByteArray& buffer);
    void _handleFrame(const QByteArray& frame);
    void _write(const QByteArray& bytes);

    const int m_lineFd;
    int m_wakeFd = -1;
    OcuBusObject* m_bus;
    QMap<quint8, RtuUnit*> m_units;
};
