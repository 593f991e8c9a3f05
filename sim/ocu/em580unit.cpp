/*
 * Answers the requests for one meter address from a table of holding registers, which starts from
 * a JSON resource and is changed by presets, by the master's writes and by delayed events. Nothing
 * runs on a timer: answer() first applies the presets and runs the events that have fallen due,
 * then handles the request. A write to the command register queues such events through _after(),
 * and these later fill in the status, the record and its length. Time therefore shows its effect
 * at the next request.
 */
#include "em580unit.h"

#include "ocusimnames.h"
#include "rtupdu.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

using namespace RtuPdu;

namespace {
constexpr quint8 WriteMultipleRegisters = 0x10;
constexpr int MaxWriteCount = 123;

// The session registers.
constexpr int OcmfCommand = 0x7040;
constexpr int ChargingStatus = 0x7045;
constexpr int OcmfState = 0x7100;
constexpr int OcmfDataLength = 0x7101;
constexpr int OcmfData = 0x7110;
constexpr quint16 BeginCommand = 'B';
constexpr quint16 EndCommand = 'E';
constexpr quint16 Charging = 1;
constexpr quint16 Running = 1;
constexpr quint16 Ready = 2;

// The holding registers of the meter's image: blocks of values by their first register.
QHash<int, quint16> loadImage()
{
    QHash<int, quint16> holding;
    QFile file(QStringLiteral(":/ocu/em580.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "the meter's register image is missing";
        return holding;
    }
    const QJsonObject blocks = QJsonDocument::fromJson(file.readAll())
                                   .object()
                                   .value(QStringLiteral("holding"))
                                   .toObject();
    // Each key is the first register in hexadecimal and its array fills the registers from there:
    // "7000" with [5, 6] gives 0x7000=5 and 0x7001=6. A key that is no number is skipped with its
    // block.
    for (auto it = blocks.constBegin(); it != blocks.constEnd(); ++it) {
        bool ok = false;
        const int first = it.key().toInt(&ok, 16);
        const QJsonArray values = it.value().toArray();
        for (int i = 0; ok && i < values.size(); ++i)
            holding.insert(first + i, quint16(values.at(i).toInt()));
    }
    return holding;
}
} // namespace

Em580Unit::Em580Unit(int address, QObject* parent)
    : SimObject(parent)
    , m_address(address)
    , m_holding(loadImage())
{
    const auto declare = [this](const char* name, const QVariant& initial) {
        declareProperty(OcuSimNames::MeterInterface, QString::fromLatin1(name), initial);
    };
    declare("Answering", true);
    // Every request is refused with this exception code; 0 answers.
    declare("ExceptionCode", 0);
    // Register values written into the image when the text changes, such as
    // "0x7100=3,0x24ff=2" (numbers in hexadecimal with 0x, else decimal).
    declare("Registers", QString());
    // After a 'B', the charging status and the OCMF state go to 1.
    declare("BeginDelayMs", 300);
    // After an 'E', the charging status goes to StatusAfterEnd, and RecordDelayMs later the
    // record, its length and OCMF state 2 appear.
    declare("EndDelayMs", 300);
    // Counted from the moment the end event runs, which is the first request after EndDelayMs, so
    // sparse polling makes the record later than the sum of both delays.
    declare("RecordDelayMs", 1000);
    declare("StatusAfterEnd", 0);
    declare("Record", QString());
    // The length reported in registers; negative reports the record's own.
    declare("RecordLength", -1);
    m_clock.start();
}

QVariant Em580Unit::_preset(const char* name) const
{
    return presetValue(OcuSimNames::MeterInterface, QString::fromLatin1(name));
}

void Em580Unit::_applyPresets()
{
    const QString registers = _preset("Registers").toString();
    // The same text is applied once. Applied at each request, it would overwrite what the session
    // events and the master have written since. A register dropped from a new text keeps its
    // value.
    if (registers == m_appliedRegisters)
        return;
    m_appliedRegisters = registers;
    for (const QString& item : registers.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char('='));
        bool registerOk = false;
        bool valueOk = false;
        const int reg = parts.value(0).trimmed().toInt(&registerOk, 0);
        const int value = parts.value(1).trimmed().toInt(&valueOk, 0);
        if (parts.size() == 2 && registerOk && valueOk && reg >= 0 && reg <= 0xffff)
            m_holding.insert(reg, quint16(value));
        else
            qWarning() << "ignored register value" << item;
    }
}

void Em580Unit::_runDueEvents()
{
    // An event may add another; each runs once, in the order they fall due.
    for (;;) {
        // Among events due at the same millisecond min_element picks the first in the list, so
        // they run in the order they were queued.
        const auto due =
            std::min_element(m_events.begin(), m_events.end(),
                             [](const Event& a, const Event& b) { return a.dueMs < b.dueMs; });
        if (due == m_events.end() || due->dueMs > m_clock.elapsed())
            return;
        // Copied and removed before it runs: the event may append to m_events, which can move the
        // list's storage and leave the iterator dangling. The clock is read again on each turn, so
        // an event added with delay 0 still runs within this request.
        const Event event = *due;
        m_events.erase(due);
        event.run();
    }
}

void Em580Unit::_after(int delayMs, std::function<void()> event)
{
    m_events.append({m_clock.elapsed() + std::max(0, delayMs), std::move(event)});
}

std::optional<QByteArray> Em580Unit::answer(const QByteArray& request)
{
    // Presets go in before the due events, so where both set a register in one request the event's
    // value stays. Both steps come before the Answering check: a silent meter carries on with its
    // session.
    _applyPresets();
    _runDueEvents();
    if (request.isEmpty() || !_preset("Answering").toBool())
        return std::nullopt;
    const quint8 function = quint8(request.at(0));
    // The refusal comes before the dispatch, so a refused write neither changes a register nor
    // starts a session command.
    if (const int code = _preset("ExceptionCode").toInt(); code != 0)
        return exception(function, quint8(code));
    switch (function) {
    case ReadHoldingRegisters:
        return _readRegisters(request);
    case WriteSingleRegister:
        return _writeRegister(request);
    case WriteMultipleRegisters:
        return _writeRegisters(request);
    default:
        return exception(function, IllegalFunction);
    }
}

QByteArray Em580Unit::_readRegisters(const QByteArray& request) const
{
    // A register absent from the table has no value, which is different from one that holds 0.
    return readHoldingRegisters(request, [this](int reg) -> std::optional<quint16> {
        const auto it = m_holding.constFind(reg);
        if (it == m_holding.constEnd())
            return std::nullopt;
        return *it;
    });
}

QByteArray Em580Unit::_writeRegister(const QByteArray& request)
{
    // The function byte, the register and the value make five bytes. The write is confirmed by
    // echoing the request, and a register not in the image is added to the table.
    if (request.size() != 5)
        return exception(WriteSingleRegister, IllegalDataValue);
    _store(wordAt(request, 1), wordAt(request, 3));
    return request;
}

QByteArray Em580Unit::_writeRegisters(const QByteArray& request)
{
    if (request.size() < 6)
        return exception(WriteMultipleRegisters, IllegalDataValue);
    const int start = wordAt(request, 1);
    const int count = wordAt(request, 3);
    // The count, the byte count and the real size must agree: two registers need a byte count of 4
    // and 10 bytes in all. The largest count, 123, gives 246, which still fits the byte.
    if (count < 1 || count > MaxWriteCount || quint8(request.at(5)) != 2 * count ||
        request.size() != 6 + 2 * count) {
        return exception(WriteMultipleRegisters, IllegalDataValue);
    }
    // Each value goes through _store(), so a block that covers the command register starts the
    // command just as a single write does.
    for (int i = 0; i < count; ++i)
        _store(start + i, wordAt(request, 6 + 2 * i));
    return request.left(5);
}

void Em580Unit::_store(int reg, quint16 value)
{
    m_holding.insert(reg, value);
    if (reg == OcmfCommand)
        _sessionCommand(value);
}

void Em580Unit::_sessionCommand(quint16 command)
{
    // Other values are stored without effect. A command does not cancel events that are already
    // queued.
    if (command == BeginCommand) {
        _after(_preset("BeginDelayMs").toInt(), [this] {
            m_holding.insert(ChargingStatus, Charging);
            m_holding.insert(OcmfState, Running);
        });
    } else if (command == EndCommand) {
        // The delay is read when the command arrives, but StatusAfterEnd and the record's presets
        // when their events run, so a test can still change those in between.
        _after(_preset("EndDelayMs").toInt(), [this] {
            m_holding.insert(ChargingStatus, quint16(_preset("StatusAfterEnd").toUInt()));
            _after(_preset("RecordDelayMs").toInt(), [this] { _writeRecord(); });
        });
    }
}

void Em580Unit::_writeRecord()
{
    const QByteArray bytes = _preset("Record").toString().toLatin1();
    // Two characters fill a register, high byte first, and an odd last one is padded with 0: "ABC"
    // takes two registers, 0x4142 and 0x4300, and a negative RecordLength then reports 2.
    const int registers = int((bytes.size() + 1) / 2);
    for (int i = 0; i < registers; ++i) {
        const quint8 high = quint8(bytes.at(2 * i));
        const quint8 low = 2 * i + 1 < bytes.size() ? quint8(bytes.at(2 * i + 1)) : 0;
        m_holding.insert(OcmfData + i, quint16(high << 8 | low));
    }
    const int length = _preset("RecordLength").toInt();
    m_holding.insert(OcmfDataLength, quint16(length >= 0 ? length : registers));
    m_holding.insert(OcmfState, Ready);
}
