#pragma once

#include "timedledsegment.h"

#include <QString>

// One LED class device: the level goes as decimal text to its brightness file.
class LedSegmentSysfs : public TimedLedSegment {
public:
    LedSegmentSysfs(const QString& path, qint32 colourKey);
    ~LedSegmentSysfs() override;

    // An indication without end counts as finished.
    bool isFinished() const override;
    const QString& path() const { return m_path; }

protected:
    int _setValue(quint8 value, bool force) override;
    void _clockMoved(qint64 delta) override { m_lastWrite += delta; }

private:
    QString m_path;
    qint16 m_lastValue = -1;
    qint64 m_lastWrite = 0;
    qint32 m_lastError = 0;
};

// The Tarvik board's single red cross, shown by whichever outlet group claimed it last.
class SharedLedSegmentSysfs : public LedSegmentSysfs, public ISharedLedSegment {
public:
    SharedLedSegmentSysfs(const QString& path, qint32 colourKey);
    ~SharedLedSegmentSysfs() override;

    void applyIndication(const Indication& indication) override
    {
        LedSegmentSysfs::setIndication(indication);
    }
};
