/*
 * Serves the line from its own thread. The loop gathers bytes into a buffer and cuts frames from
 * it by the length their function code implies, or at a silence when the code implies none. A
 * frame with a valid CRC is recorded on the bus, passed to the unit it addresses, and the unit's
 * answer is written back. After a bad CRC the input is dropped until the line falls silent.
 */
#include "rtuslave.h"

#include "callformat.h"
#include "ocubusobject.h"
#include "ocuunit.h"
#include "rtucrc.h"

#include <QDebug>
#include <QVariantList>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Longer than any pause inside one frame written to the line; ends frames of unknown length.
constexpr int SilenceMs = 20;
constexpr int CrcLength = 2;

quint16 wordAt(const QByteArray& bytes, int index)
{
    return quint16(quint8(bytes.at(index)) << 8 | quint8(bytes.at(index + 1)));
}

QString recorded(const char* name, const QStringList& arguments)
{
    return QStringLiteral("modbus.%1(%2)")
        .arg(QLatin1String(name), arguments.join(QStringLiteral(", ")));
}

QString hexText(const QByteArray& bytes)
{
    return CallFormat::value(QString::fromLatin1(bytes.toHex(' ')));
}
} // namespace

RtuSlave::RtuSlave(int lineFd, OcuBusObject* bus, const QMap<quint8, OcuUnit*>& units,
                   QObject* parent)
    : QThread(parent)
    , m_lineFd(lineFd)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC))
    , m_bus(bus)
{
    for (auto it = units.constBegin(); it != units.constEnd(); ++it)
        m_units.insert(it.key(), it.value());
    setObjectName(QStringLiteral("rtu"));
}

RtuSlave::~RtuSlave()
{
    // The thread has to end before the descriptor it polls is closed. The line's own descriptor is
    // not closed here.
    stop();
    wait();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void RtuSlave::stop()
{
    // The loop does not read the counter back, so the descriptor stays readable and a stop that
    // arrives while a frame is being handled is seen at the next poll.
    const quint64 one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0)
        qWarning() << "cannot wake the line thread";
}

// Gives the length of the whole frame, unit address and CRC included: 0 while too few bytes have
// arrived to tell, -1 for a function not listed here.
int RtuSlave::requestLength(const QByteArray& buffer)
{
    if (buffer.size() < 2)
        return 0;
    const auto byteAt = [&buffer](int index) {
        return quint8(buffer.at(index));
    };
    switch (byteAt(1)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8;
    case 7:
    case 11:
    case 12:
    case 17:
        return 4;
    case 15:
    case 16:
        // Seven bytes up to and including the byte count, then the data and two of CRC. Writing
        // two registers has a byte count of 4, so the frame is 13 bytes long.
        return buffer.size() < 7 ? 0 : 9 + byteAt(6);
    case 20:
    case 21:
        return buffer.size() < 3 ? 0 : 5 + byteAt(2);
    case 22:
        return 10;
    case 23:
        return buffer.size() < 11 ? 0 : 13 + byteAt(10);
    default:
        return -1;
    }
}

// Expects at least three bytes, as a frame with a valid CRC has. A request whose inner lengths
// disagree falls through to the raw form at the end.
QString RtuSlave::describe(const QByteArray& frame)
{
    const QByteArray pdu = frame.mid(1, frame.size() - 1 - CrcLength);
    const QString unit = QString::number(quint8(frame.at(0)));
    const quint8 function = pdu.isEmpty() ? 0 : quint8(pdu.at(0));
    if (function == 3 && pdu.size() == 5) {
        return recorded("ReadHoldingRegisters",
                        {unit, QString::number(wordAt(pdu, 1)), QString::number(wordAt(pdu, 3))});
    }
    if (function == 6 && pdu.size() == 5) {
        return recorded("WriteSingleRegister",
                        {unit, QString::number(wordAt(pdu, 1)), QString::number(wordAt(pdu, 3))});
    }
    if (function == 16 && pdu.size() >= 6 && quint8(pdu.at(5)) == pdu.size() - 6 &&
        pdu.size() % 2 == 0) {
        QVariantList words;
        for (int at = 6; at < pdu.size(); at += 2)
            words << int(wordAt(pdu, at));
        return recorded("WriteMultipleRegisters",
                        {unit, QString::number(wordAt(pdu, 1)), CallFormat::value(words)});
    }
    if (function == 7 && pdu.size() == 1)
        return recorded("ReadExceptionStatus", {unit});
    if (function == 21 && pdu.size() >= 2 && quint8(pdu.at(1)) == pdu.size() - 2) {
        // One file, record and word list for each sub-request.
        QStringList arguments{unit};
        int at = 2;
        // Seven bytes head each sub-request: one for the type, then file, record and word count.
        // With a single sub-request of two words, the position goes from 2 to 2 + 7 + 4 = 13, the
        // size of the PDU; bytes left over lead to the raw form instead.
        while (at + 7 <= pdu.size()) {
            const int length = wordAt(pdu, at + 5);
            if (at + 7 + 2 * length > pdu.size())
                break;
            QVariantList words;
            for (int i = 0; i < length; ++i)
                words << int(wordAt(pdu, at + 7 + 2 * i));
            arguments << QString::number(wordAt(pdu, at + 1))
                      << QString::number(wordAt(pdu, at + 3)) << CallFormat::value(words);
            at += 7 + 2 * length;
        }
        if (at == pdu.size())
            return recorded("WriteFileRecord", arguments);
    }
    return recorded("Request", {unit, QString::number(function), hexText(pdu.mid(1))});
}

void RtuSlave::run()
{
    QByteArray buffer;
    bool discarding = false;
    char chunk[512];
    for (;;) {
        pollfd fds[2] = {{m_lineFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Waits without limit when idle; with a partial frame or while discarding, the timeout is
        // what detects the silence.
        const int timeout = buffer.isEmpty() && !discarding ? -1 : SilenceMs;
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            qCritical() << "line poll failed" << errno;
            return;
        }
        if (fds[1].revents)
            return;
        if (ready == 0) {
            if (!discarding)
                _takeAtSilence(buffer);
            buffer.clear();
            discarding = false;
            continue;
        }
        const ssize_t count = ::read(m_lineFd, chunk, sizeof chunk);
        if (count <= 0) {
            // Nothing to read although the line woke us: let it settle instead of spinning.
            if (count < 0 && errno != EINTR && errno != EAGAIN)
                QThread::msleep(SilenceMs);
            continue;
        }
        if (discarding)
            continue;
        buffer.append(chunk, count);
        _takeFrames(buffer, discarding);
    }
}

void RtuSlave::_takeFrames(QByteArray& buffer, bool& discarding)
{
    while (!buffer.isEmpty()) {
        const int length = requestLength(buffer);
        // Covers unfinished and unknown lengths alike; the bytes stay for the next read or the
        // silence.
        if (length <= 0 || buffer.size() < length)
            return;
        const QByteArray frame = buffer.left(length);
        if (!RtuCrc::isValid(frame)) {
            // The frame boundary is lost with it; resynchronise at the next silence.
            m_bus->recordFrame(recorded("BadFrame", {hexText(buffer)}));
            buffer.clear();
            discarding = true;
            return;
        }
        buffer.remove(0, length);
        _handleFrame(frame);
    }
}

void RtuSlave::_takeAtSilence(const QByteArray& buffer)
{
    if (buffer.isEmpty())
        return;
    // A complete frame of known length would have been taken already, so what remains of one is
    // cut short. For an unknown length the CRC decides.
    if (requestLength(buffer) < 0 && RtuCrc::isValid(buffer))
        _handleFrame(buffer);
    else
        m_bus->recordFrame(recorded("BadFrame", {hexText(buffer)}));
}

void RtuSlave::_handleFrame(const QByteArray& frame)
{
    // Recorded before the unit is looked up, so requests to addresses without a unit show up too.
    m_bus->recordFrame(describe(frame));
    RtuUnit* unit = m_units.value(quint8(frame.at(0)));
    if (!unit)
        return;
    // The unit sees neither address nor CRC; both are put back around its answer. Without an
    // answer the line stays silent.
    const std::optional<QByteArray> answer =
        unit->answer(frame.mid(1, frame.size() - 1 - CrcLength));
    if (answer)
        _write(RtuCrc::appended(frame.left(1) + *answer));
}

void RtuSlave::_write(const QByteArray& bytes)
{
    qsizetype written = 0;
    // A write may accept only part of the bytes, so the loop sends the rest. An error other than
    // an interruption drops the remainder.
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(m_lineFd, bytes.constData() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            qWarning() << "cannot write to the line" << errno;
            return;
        }
        written += count;
    }
}
