#pragma once

#include "repeatedfailure.h"

#include <QByteArray>
#include <QString>

#include <memory>

class SpiTransport;

// Sole owner of one spidev device: SPI mode 0, 19 bits per word, 24 MHz.
class SpiDevice {
public:
    explicit SpiDevice(const QString& path, std::shared_ptr<SpiTransport> transport = nullptr);
    ~SpiDevice();
    SpiDevice(const SpiDevice&) = delete;
    SpiDevice& operator=(const SpiDevice&) = delete;

    bool initialize();
    // One frame in one write, then the chain's pause.
    bool writeData(const QByteArray& bytes);
    bool isOpen() const { return m_fd >= 0; }

private:
    void _close();

    QString m_path;
    quint32 m_speed = 24000000;
    quint8 m_bitsPerWord = 19;
    quint8 m_mode = 0;
    int m_fd = -1;
    std::shared_ptr<SpiTransport> m_transport;
    RepeatedFailure m_writeFailure;
};
