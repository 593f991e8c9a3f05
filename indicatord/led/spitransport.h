#pragma once

#include <QByteArray>

#include <memory>

// The system calls under the SPI link, so that a test can record every frame instead. Results
// are those of the calls: -1 with errno set on failure.
class SpiTransport {
public:
    virtual ~SpiTransport();

    virtual int open(const QByteArray& path) = 0;
    virtual int setMode(int fd, quint8 mode) = 0;
    virtual int setBitsPerWord(int fd, quint8 bits) = 0;
    virtual int setMaxSpeed(int fd, quint32 hz) = 0;
    virtual qint64 write(int fd, const QByteArray& bytes) = 0;
    virtual void close(int fd) = 0;
    // The pause the LED chain needs after a frame.
    virtual void pause(int microseconds) = 0;
};

// spidev through open, ioctl and write.
std::shared_ptr<SpiTransport> systemSpiTransport();
