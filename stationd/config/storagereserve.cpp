/*
 * Trades a file of real blocks for free disk space: release() deletes it, and a timer then calls
 * restore() until it can be written again. m_held says that the file stands at full size,
 * m_released that a give-up has been reported and its end has not. Failure and recovery are
 * reported under the same path, so the two belong together. lacksRoom() works without a reserve
 * object and lets a caller tell a full disk from other write errors.
 */
#include "storagereserve.h"

#include "logging.h"
#include "storagehealth.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {
int& checkIntervalMs()
{
    static int interval = StorageReserve::DefaultCheckMs;
    return interval;
}

struct statvfs diskOf(const QString& folder, bool* known)
{
    struct statvfs disk {};
    *known = ::statvfs(QFile::encodeName(folder).constData(), &disk) == 0;
    return disk;
}

qint64 freeBytes(const QString& folder)
{
    bool known = false;
    const struct statvfs disk = diskOf(folder, &known);
    // The -1 for an unreadable disk is below any size asked for, so restore() treats it as no
    // room.
    return known ? qint64(disk.f_bavail) * qint64(disk.f_frsize) : -1;
}
} // namespace

bool StorageReserve::lacksRoom(const QString& folder, qint64 bytes)
{
    bool known = false;
    const struct statvfs disk = diskOf(folder, &known);
    // A disk that cannot be measured does not count as full, so the write error is not put down to
    // space.
    if (!known || disk.f_frsize == 0)
        return false;
    // The superuser may also fill the blocks kept for it.
    const qint64 blocks = qint64(::geteuid() == 0 ? disk.f_bfree : disk.f_bavail);
    // With 4096-byte blocks, 100 bytes are raised to 4096: one free block is enough, none is not.
    // For 10000 bytes two free blocks (8192) are too few.
    return blocks * qint64(disk.f_frsize) < std::max<qint64>(bytes, qint64(disk.f_frsize));
}

void StorageReserve::setCheckInterval(int milliseconds)
{
    checkIntervalMs() = milliseconds > 0 ? milliseconds : DefaultCheckMs;
}

StorageReserve::StorageReserve(const QString& filePath, qint64 size, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_size(size)
{
    m_check.setInterval(checkIntervalMs());
    connect(&m_check, &QTimer::timeout, this, &StorageReserve::restore);
    const QFileInfo file(m_filePath);
    // A file left by an earlier run counts as held when it is at least full size; a shorter one is
    // written anew.
    m_held = file.exists() && file.size() >= m_size;
    if (!m_held)
        restore();
}

bool StorageReserve::release()
{
    if (!m_held)
        return false;
    QFile::remove(m_filePath);
    m_held = false;
    m_released = true;
    qCCritical(lcConfig) << "StorageReserve"
                         << "The disk is full; the reserved space is given to the station's "
                            "writes:"
                         << m_filePath;
    StorageHealth::instance().reportFailure(m_filePath);
    m_check.start();
    return true;
}

bool StorageReserve::restore()
{
    if (m_held)
        return true;
    // With the default size of 262144 bytes, 524288 must be free.
    const qint64 available = freeBytes(QFileInfo(m_filePath).absolutePath());
    // Twice its size: a disk that only just has room for it is still as good as full.
    if (available < 2 * m_size || !_write()) {
        // Only a reserve that was given up retries by itself; one that never got its space waits
        // for the next restore() call.
        if (m_released && !m_check.isActive())
            m_check.start();
        return false;
    }
    m_held = true;
    m_check.stop();
    if (m_released) {
        m_released = false;
        qCInfo(lcConfig) << "StorageReserve"
                         << "The reserved space is held again:" << m_filePath;
        StorageHealth::instance().reportWritten(m_filePath);
    }
    return true;
}

bool StorageReserve::_write()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Real blocks, not a sparse file: the space must be taken now to be there later.
    const QByteArray block(64 * 1024, '\0');
    bool written = true;
    // The last chunk is cut to fit: 100 KiB is written as 64 and then 36 KiB.
    for (qint64 done = 0; written && done < m_size; done += block.size()) {
        const qint64 chunk = std::min<qint64>(block.size(), m_size - done);
        written = file.write(block.constData(), chunk) == chunk;
    }
    // flush() passes Qt's buffer to the system and must come before fsync(), which forces it to
    // the disk; want of space may show only here.
    written = written && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written)
        QFile::remove(m_filePath);
    return written;
}
