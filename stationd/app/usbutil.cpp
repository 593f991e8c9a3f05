/*
 * Finds mounted sticks and USB devices by reading system text files, and resets a device through
 * its node. resetUsbDevice() builds on usbDeviceNode(), which walks the device directory and lets
 * readUevent() parse each entry. Nothing is cached, so each call sees the devices present at that
 * moment.
 */
#include "usbutil.h"

#include "logging.h"
#include "stationpaths.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct UsbDevice {
    int bus = 0;
    int device = 0;
    int vendorId = 0;
    int productId = 0;
};

// Parses KEY=value lines; an unreadable file or an entry that is no whole device gives all zeros,
// which the caller's bus check rejects.
UsbDevice readUevent(const QString& path)
{
    UsbDevice found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return found;
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        const QStringList pair = line.split(QLatin1Char('='));
        if (pair.size() != 2)
            continue;
        const QString& key = pair.at(0);
        const QString& value = pair.at(1);
        if (key == QLatin1String("DEVTYPE")) {
            // Interfaces of a device carry its ids too; only the device itself counts.
            if (value != QLatin1String("usb_device"))
                return UsbDevice{};
        } else if (key == QLatin1String("BUSNUM")) {
            found.bus = value.toInt();
        } else if (key == QLatin1String("DEVNUM")) {
            found.device = value.toInt();
        } else if (key == QLatin1String("PRODUCT")) {
            // The ids are hexadecimal without a prefix: 1a2b/3c/100 gives vendor 6699 and product
            // 60; the third part is not used.
            const QStringList ids = value.split(QLatin1Char('/'));
            if (ids.size() == 3) {
                found.vendorId = ids.at(0).toInt(nullptr, 16);
                found.productId = ids.at(1).toInt(nullptr, 16);
            }
        }
    }
    return found;
}

} // namespace

QString usbStorageMountPoint()
{
    const QString mediaPrefix = QStringLiteral("/run/media");
    QFile table(StationPaths::mountTable());
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream stream(&table);
    QString line;
    while (stream.readLineInto(&line)) {
        // The second field is the mount point: "/dev/sda1 /run/media/stick vfat rw 0 0" gives
        // "/run/media/stick".
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 2 && fields.at(1).startsWith(mediaPrefix))
            return fields.at(1);
    }
    return {};
}

QString usbDeviceNode(int vendorId, int productId)
{
    const QDir devices(StationPaths::usbDevices());
    const QStringList entries =
        devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        const UsbDevice device = readUevent(devices.filePath(entry + QStringLiteral("/uevent")));
        // Bus 0 marks an entry that was not read, so a search for ids 0 and 0 cannot match it.
        if (device.vendorId == vendorId && device.productId == productId && device.bus > 0)
            return StationPaths::usbDeviceNode(device.bus, device.device);
    }
    return {};
}

bool resetUsbDevice(int vendorId, int productId)
{
    const QString node = usbDeviceNode(vendorId, productId);
    if (node.isEmpty())
        return false;
    // usbfs accepts the reset only on a descriptor open for writing.
    const int fd = ::open(QFile::encodeName(node).constData(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool reset = ::ioctl(fd, USBDEVFS_RESET, 0) == 0;
    // Kept before close(), which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (!reset)
        qCWarning(lcUtil) << "resetUsbDevice" << node << std::strerror(error);
    return reset;
}
