/*
 * Tells the LED boards apart by which device files can be opened: the SPI device first, then the
 * shared red LED, and Belcor when neither opens. The SPI device decides alone, even if the LED
 * file exists too.
 */
#include "boardvariant.h"

#include "flarionlogging.h"
#include "flarionpaths.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
const char* const SharedRedCross = "/sys/class/leds/pca963x:outlet-red/brightness";

// Any failure counts as absent, missing permission as much as a missing file.
bool canOpen(const QString& path, int flags)
{
    const int fd = ::open(path.toLocal8Bit().constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
} // namespace

BoardVariant probeBoardVariant()
{
    const QByteArray spi = FlarionPaths::SpiDeviceName.toLatin1();
    if (canOpen(FlarionPaths::spiDevice(), O_RDWR)) {
        qCInfo(lcUiType) << "Found SPI device at " << spi.constData() << ", assuming Quenby board!";
        return BoardVariant::Quenby;
    }
    qCInfo(lcUiType) << "SPI device not found at " << spi.constData();
    // Opened for writing only to see that it is there; nothing is written.
    if (canOpen(FlarionPaths::resolve(QLatin1String(SharedRedCross)), O_WRONLY)) {
        qCInfo(lcUiType) << "Found single red cross, assuming Morrow/Tarvik board!";
        return BoardVariant::Tarvik;
    }
    qCInfo(lcUiType) << "Failed to find single red cross segment, assuming Belcor board!";
    return BoardVariant::Belcor;
}

BoardVariant detectBoardVariant()
{
    // Initialised once, even with several threads calling; a device that appears later does not
    // change the answer.
    static const BoardVariant variant = probeBoardVariant();
    return variant;
}
