/*
 * Passes SPI operations straight to the Linux system calls. It holds no state, as every call
 * brings its descriptor, so one instance serves all devices.
 */
#include "spitransport.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

SpiTransport::~SpiTransport() = default;

namespace {

class SystemSpiTransport : public SpiTransport {
public:
    int open(const QByteArray& path) override
    {
        // O_CLOEXEC keeps the descriptor out of programs this process starts.
        return ::open(path.constData(), O_RDWR | O_CLOEXEC);
    }
    int setMode(int fd, quint8 mode) override { return ::ioctl(fd, SPI_IOC_WR_MODE, &mode); }
    int setBitsPerWord(int fd, quint8 bits) override
    {
        return ::ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
    }
    int setMaxSpeed(int fd, quint32 hz) override
    {
        return ::ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz);
    }
    qint64 write(int fd, const QByteArray& bytes) override
    {
        return ::write(fd, bytes.constData(), size_t(bytes.size()));
    }
    void close(int fd) override { ::close(fd); }
    void pause(int microseconds) override
    {
        // The nanosecond field must stay below one second, and so must the pause.
        timespec wait{0, long(microseconds) * 1000};
        // When a signal interrupts the sleep, nanosleep stores the remaining time in wait, and the
        // loop sleeps just that.
        while (::nanosleep(&wait, &wait) != 0) {
        }
    }
};

} // namespace

std::shared_ptr<SpiTransport> systemSpiTransport()
{
    static const auto transport = std::make_shared<SystemSpiTransport>();
    return transport;
}
