#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Space held back on the data disk for the station's own writes: a file of fixed size in the
// store's folder, given up when a write finds the disk full, so that this write and the next
// few still reach the disk, where a kill cannot lose them, instead of waiting in memory.
// While it is given up the station's storage alarm is up; it is taken back once the disk has
// room for it again.
class StorageReserve : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 DefaultSize = 256 * 1024;
    // How often a given-up reserve tries to take its space back.
    static constexpr int DefaultCheckMs = 10000;
    // Tests shorten the checks; 0 or less restores the default. Taken by reserves built later.
    static void setCheckInterval(int milliseconds);

    // True when the disk of the folder has less than bytes (at least a block) free: a write
    // there fails for want of space, not for a lock or a permission.
    static bool lacksRoom(const QString& folder, qint64 bytes);

    // Takes its space now when the disk has room for it.
    StorageReserve(const QString& filePath, qint64 size, QObject* parent = nullptr);

    QString filePath() const { return m_filePath; }
    bool isHeld() const { return m_held; }
    // Frees the reserved space; false when none was held.
    bool release();
    // Takes the space back when the disk has twice its size free; true when held after.
    bool restore();

private:
    bool _write();

    QString m_filePath;
    qint64 m_size = 0;
    bool m_held = false;
    bool m_released = false;
    QTimer m_check;
};
