#pragma once

#include <mutex>
#include <QMap>
#include <QString>

#include <atomic>
#include <thread>

#include <modbus/modbus.h>

// A Modbus RTU slave on the master side of a pseudo-terminal, answering for a set of unit
// addresses: the channel under test opens the slave side as its serial device. Holding
// registers can be read (function 3) and written (function 6); other functions get
// libmodbus's exception answer. Runs on a thread of its own.
class PtyModbusSlave {
public:
    PtyModbusSlave();
    ~PtyModbusSlave();

    // Opens a new pty and starts answering; false when no pty could be had.
    bool open();
    // Closes both ends: the device vanishes, as an unplugged adapter would.
    void close();
    bool isOpen() const { return m_master >= 0; }
    // The slave side, e.g. /dev/pts/7.
    QString devicePath() const { return m_devicePath; }

    // Units that answer; any other address stays silent. Each has 64 holding registers.
    void addUnit(int address);
    void setRegister(int address, int reg, quint16 value);
    quint16 registerValue(int address, int reg) const;
    // Requests answered so far, for one unit or for all.
    int answered(int address) const;
    int answered() const { return m_answered; }

private:
    void _serve();
    void _answer(const quint8* frame, int length);

    int m_master = -1;
    QString m_devicePath;
    modbus_t* m_context = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_answered{0};

    mutable std::mutex m_mutex;
    QMap<int, modbus_mapping_t*> m_units;
    QMap<int, int> m_answeredBy;
};
