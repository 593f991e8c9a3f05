#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <optional>

// The raw requests sent to a control unit outside the register functions of the RTU layer, and
// the checks of their answers. Requests are built without the CRC, which the RTU layer
// appends; answers are checked as received, CRC included.
namespace OcuFrames {

constexpr quint8 WriteSingleRegisterFunction = 0x06;
constexpr quint8 ReadExceptionStatusFunction = 0x07;
constexpr quint8 WriteFileRecordFunction = 0x15;
constexpr quint8 FileRecordReferenceType = 0x06;
constexpr int CrcLength = 2;
constexpr int MaxFileRecordWords = 64;

// Single-register write to a unit that may be in its boot loader: address, 0x06, 0x00,
// register, 0x00, value. Only registers and values below 256 can be sent this way.
QByteArray commandWriteRequest(quint8 unit, quint8 reg, quint8 value);
// An 8-byte answer that echoes address, function and register; when strict, the value field
// must read 1, the boot loader's confirmation.
bool commandWriteAnswerOk(const QByteArray& request, const QByteArray& answer, bool strict);

QByteArray exceptionStatusRequest(quint8 unit);
// The status byte of a 5-byte answer from the unit to function 7; nothing for any other answer,
// an exception answer included.
std::optional<quint8> exceptionStatusFromAnswer(quint8 unit, const QByteArray& answer);

// One file-record write of 1 to 64 words; empty for another word count.
QByteArray fileRecordRequest(quint8 unit, quint16 file, quint16 record,
                             const QList<quint16>& words);
// The unit echoes the request; the answer carries the CRC in addition.
bool fileRecordAnswerOk(const QByteArray& request, const QByteArray& answer);

} // namespace OcuFrames
