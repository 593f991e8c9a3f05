/*
 * Plays the SPI device in memory: set-up calls go to one list, written frames to another, and
 * three flags choose which step fails.
 */
#pragma once

#include "spitransport.h"

#include <QList>
#include <QStringList>

#include <cerrno>

// An SPI device that keeps every frame and writes down the calls ("open /x", "close 7"); a
// step can be made to fail with an errno.
class RecordingSpi : public SpiTransport {
public:
    int open(const QByteArray& path) override
    {
        // Noted before the failure check, so a refused open still leaves its line.
        calls << QStringLiteral("open ") + QString::fromLocal8Bit(path);
        if (failOpen)
            return fail(ENOENT);
        // Counts up before returning, so the first descriptor is 7 and each open gets a new one.
        return ++m_nextFd;
    }
    int setMode(int, quint8 mode) override
    {
        // A refused mode leaves no line in the calls, unlike a refused open.
        return failMode ? fail(ENOTTY) : record("mode", mode);
    }
    int setBitsPerWord(int, quint8 bits) override { return record("bits", bits); }
    int setMaxSpeed(int, quint32 hz) override { return record("speed", int(hz)); }
    qint64 write(int, const QByteArray& bytes) override
    {
        // A failed write keeps no frame.
        if (failWrite) {
            errno = EIO;
            return -1;
        }
        frames << bytes;
        return bytes.size();
    }
    void close(int fd) override { calls << QStringLiteral("close %1").arg(fd); }
    void pause(int) override {}

    bool failOpen = false;
    bool failMode = false;
    bool failWrite = false;
    QStringList calls;
    QList<QByteArray> frames;

private:
    int fail(int error)
    {
        errno = error;
        return -1;
    }
    int record(const char* what, int value)
    {
        calls << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(value);
        return 0;
    }
    int m_nextFd = 6;
};
