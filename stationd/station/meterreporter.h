#pragma once

#include "energy.h"
#include "metervalues.h"
#include "readingcontext.h"

#include <QObject>

#include <optional>

class OutletContext;
class QTimer;

// An outlet's meter values for the central system (sampled, clock-aligned and those of its
// transaction, each on the scale of the session), the session's energy readings, and the watch
// on the meter's communication.
class MeterReporter : public QObject {
    Q_OBJECT
public:
    MeterReporter(OutletContext& outlet, QObject* parent = nullptr);
    // The timers may be the sender of the signal being handled; they go at the next turn of
    // the event loop.
    ~MeterReporter() override;

    // The measurands of the context's setting, as the meter reads them now.
    MeterValues sample(ReadingContext context);
    // Sampled and sent; Transaction.Begin values wait for their transaction id and register.
    void send(ReadingContext context);
    void sendSampled();
    void sendAligned();
    void sendTransactionBegin();

    void setClockAlignedDataInterval(int seconds);
    void setMeterValueSampleInterval(int seconds);
    int meterValueSampleInterval() const { return m_sampleInterval; }
    int clockAlignedDataInterval() const { return m_alignedInterval; }
    const QTimer& sampledTimer() const { return *m_sampledTimer; }
    const QTimer& alignedTimer() const { return *m_alignedTimer; }

    // The session's readings from now on: the meter's registers, or the daemon's session energy
    // counted from the start reading. One scale for the whole session.
    void setSessionScale(bool onImportRegister, bool onExportRegister);
    bool sessionOnImportRegister() const { return m_onImportRegister; }
    bool sessionOnExportRegister() const { return m_onExportRegister; }
    // Brings the session's readings up to date from the meter.
    void updateSessionEnergy();
    // The last import register the meter reported; unknown when it never reported one or the
    // session counts the daemon's session energy.
    Energy stopEnergy() const;

    // The session's first and last values and the sampling between them.
    void sessionStarted();
    void sessionClosed();
    void setTransactionBeginTimestamp(const QDateTime& at);
    bool isTransactionBeginPending() const { return m_beginPending; }
    const MeterValues& transactionBeginValues() const { return m_beginValues; }

    // The daemon's last meter update (seconds since the epoch): an old one raises the
    // communication alarm, or faults the outlet where a faulty meter pauses it.
    void updateMeterStatus(qint64 lastUpdate);
    // 0 normal; 1 lost while no session was open; 2 lost during a session.
    int communicationState() const { return m_communicationState; }

    // Milliseconds until the next whole multiple of the interval counted from midnight.
    static qint64 clockAlignedDelayMs(qint64 intervalMs, qint64 msSinceMidnight);

private:
    SampledValue _sampleValue(SampledValue::Measurand measurand, ReadingContext context);
    // The session's import reading on its own scale for a value of its transaction; none
    // outside a transaction's values or without meter.
    std::optional<Energy> _sessionReading(ReadingContext context);
    bool _hasImportRegister(const MeterValues& values) const;
    void _clearTransactionBegin();
    void _retryTransactionBegin();
    // Milliseconds until the next clock-aligned boundary of the interval, by the station clock.
    qint64 _clockAlignedDelayMs() const;

    OutletContext& m_outlet;
    QTimer* m_sampledTimer;
    QTimer* m_alignedTimer;
    int m_sampleInterval = 0;
    int m_alignedInterval = 0;
    MeterValues m_beginValues;
    bool m_beginPending = false;
    bool m_onImportRegister = false;
    bool m_onExportRegister = false;
    int m_communicationState = 0;
};
