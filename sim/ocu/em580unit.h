#pragma once

#include "rtuunit.h"
#include "simobject.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QVariant>

#include <functional>

// The outlet's signing energy meter on the control-unit line, at its own unit address, steered
// through the properties of org.vantrel.sim.Em580 at /ocu/meter/<address>. Its holding
// registers start from the meter's image; the session answers the begin and end commands after
// the delays a test sets, and the record is read back from 0x7110 until 0 is written to the
// OCMF state. Like the control units it changes only while it answers.
class Em580Unit : public SimObject, public RtuUnit {
    Q_OBJECT
public:
    explicit Em580Unit(int address, QObject* parent = nullptr);

    int address() const { return m_address; }
    std::optional<QByteArray> answer(const QByteArray& request) override;

private:
    QVariant _preset(const char* name) const;
    void _applyPresets();
    void _runDueEvents();
    void _after(int delayMs, std::function<void()> event);
    void _store(int reg, quint16 value);
    void _sessionCommand(quint16 command);
    void _writeRecord();

    QByteArray _readRegisters(const QByteArray& request) const;
    QByteArray _writeRegister(const QByteArray& request);
    QByteArray _writeRegisters(const QByteArray& request);

    const int m_address;
    QElapsedTimer m_clock;
    QHash<int, quint16> m_holding;
    QString m_appliedRegisters;
    struct Event {
        qint64 dueMs;
        std::function<void()> run;
    };
    QList<Event> m_events;
};
