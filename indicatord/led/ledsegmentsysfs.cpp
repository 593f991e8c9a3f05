/*
 * Writes levels to a brightness file, leaving out writes that would change nothing. Each LED is
 * dark from construction and again after destruction, as far as the file can be written.
 */
#include "ledsegmentsysfs.h"

#include "flarionlogging.h"
#include "writetextfile.h"

namespace {
// A steady LED is still rewritten this often, in case something else changed it.
constexpr qint64 RewriteAfterMs = 250;
} // namespace

LedSegmentSysfs::LedSegmentSysfs(const QString& path, qint32 colourKey)
    : TimedLedSegment(colourKey)
    , m_path(path)
{
    // Forced, because the file may hold any level at this point.
    _setValue(0, true);
}

LedSegmentSysfs::~LedSegmentSysfs()
{
    _setValue(0, true);
}

bool LedSegmentSysfs::isFinished() const
{
    return end() < now();
}

int LedSegmentSysfs::_setValue(quint8 value, bool force)
{
    // An unchanged level is skipped until the last successful write is 250 ms old.
    if (!force && value == m_lastValue && now() - m_lastWrite < RewriteAfterMs)
        return 0;
    const int result = writeTextFile(m_path, QString::number(value));
    // A failed write leaves the remembered level alone, so a new level is tried again on the next
    // call.
    if (result == 0) {
        m_lastValue = value;
        // An error is logged when its code changes, not on every failed attempt.
        m_lastWrite = now();
        if (m_lastError != 0)
            qCInfo(lcLedSegment) << "_setValue" << m_path
                                 << "successfully updated after previously being unavailable.";
    } else if (result != m_lastError) {
        qCCritical(lcLedSegment) << "_setValue"
                                 << "Failed to update" << m_path << ". Error code:" << result;
    }
    m_lastError = result;
    return result;
}

SharedLedSegmentSysfs::SharedLedSegmentSysfs(const QString& path, qint32 colourKey)
    : LedSegmentSysfs(path, colourKey)
{}

SharedLedSegmentSysfs::~SharedLedSegmentSysfs()
{
    dropClaimants();
}
