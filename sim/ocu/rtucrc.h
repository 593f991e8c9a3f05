#pragma once

#include <QByteArray>
#include <QtGlobal>

// The CRC of Modbus RTU frames, sent low byte first after the frame.
namespace RtuCrc {
quint16 compute(const QByteArray& bytes);
QByteArray appended(const QByteArray& frame);
// Whether the last two bytes are the CRC of the ones before.
bool isValid(const QByteArray& frameWithCrc);
} // namespace RtuCrc
