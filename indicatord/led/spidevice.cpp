/*
 * Opens and configures one SPI device and writes whole frames to it through a replaceable
 * transport. The descriptor doubles as the state: it is negative unless the device is open, and
 * initialize() keeps it only if all three settings were accepted. Failed writes leave the device
 * open, so the next frame is simply tried again.
 */
#include "spidevice.h"

#include "flarionlogging.h"
#include "spitransport.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr int PauseAfterFrameUs = 500;
} // namespace

// Without a transport the shared system one is used, so m_transport is set in either case.
SpiDevice::SpiDevice(const QString& path, std::shared_ptr<SpiTransport> transport)
    : m_path(path)
    , m_transport(transport ? std::move(transport) : systemSpiTransport())
{}

SpiDevice::~SpiDevice()
{
    _close();
}

void SpiDevice::_close()
{
    if (m_fd >= 0)
        m_transport->close(m_fd);
    // Marks the device closed, so that a second call does not close a descriptor number that may
    // since belong to something else.
    m_fd = -1;
}

bool SpiDevice::initialize()
{
    // Lets initialize() be called again without leaking the earlier descriptor.
    _close();
    m_fd = m_transport->open(m_path.toLocal8Bit());
    if (m_fd < 0) {
        qCCritical(lcFlarion) << "initialize"
                              << "Failed to open SPI device: " << std::strerror(errno);
        return false;
    }
    // Logs before closing, because the close may overwrite errno.
    const auto fail = [this](const char* what) {
        qCCritical(lcFlarion) << "initialize" << what << std::strerror(errno);
        _close();
        return false;
    };
    if (m_transport->setMode(m_fd, m_mode) < 0)
        return fail("Failed to set SPI mode: ");
    if (m_transport->setBitsPerWord(m_fd, m_bitsPerWord) < 0)
        return fail("Failed to set SPI bits per word: ");
    if (m_transport->setMaxSpeed(m_fd, m_speed) < 0)
        return fail("Failed to set SPI speed: ");
    qCInfo(lcFlarion) << "initialize"
                      << "SPI initialized successfully with mode " << m_mode << ", "
                      << m_bitsPerWord << " bits per word, and " << m_speed / 1000000
                      << "MHz speed";
    return true;
}

bool SpiDevice::writeData(const QByteArray& bytes)
{
    if (m_fd < 0) {
        // Shares its counter with failed writes below, so both kinds together log at most once a
        // minute.
        if (m_writeFailure.report())
            qCCritical(lcFlarion) << "writeData"
                                  << "Cannot write data: SPI device not initialized";
        return false;
    }
    // The frame goes out in one call because spidev makes each write a transfer of its own.
    const qint64 written = m_transport->write(m_fd, bytes);
    // A short count is a failure too; the rest is not sent on its own.
    if (written == bytes.size()) {
        m_writeFailure.clear();
        // Blocks the caller for at least 500 microseconds, and only after a complete frame.
        m_transport->pause(PauseAfterFrameUs);
        return true;
    }
    // Saved at once, since the clock and logging calls that follow may change errno.
    const int error = errno;
    // A failing chain would otherwise log twenty lines a second.
    if (!m_writeFailure.report())
        return false;
    const int skipped = m_writeFailure.skipped();
    // errno describes the failure only for a negative result; a short write reports its byte
    // counts instead.
    if (written < 0 && skipped > 0)
        qCCritical(lcFlarion) << "writeData"
                              << "Failed to write data to SPI device: " << std::strerror(error)
                              << "frames not sent since:" << skipped;
    else if (written < 0)
        qCCritical(lcFlarion) << "writeData"
                              << "Failed to write data to SPI device: " << std::strerror(error);
    else if (skipped > 0)
        qCCritical(lcFlarion) << "writeData"
                              << "Incomplete write to SPI device: " << written << " of "
                              << bytes.size() << " bytes"
                              << "frames not sent since:" << skipped;
    else
        qCCritical(lcFlarion) << "writeData"
                              << "Incomplete write to SPI device: " << written << " of "
                              << bytes.size() << " bytes";
    return false;
}
