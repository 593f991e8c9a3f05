/*
 * Computes the CRC bit by bit and uses the same routine to append it and to check it, so both
 * agree on the byte order.
 */
#include "rtucrc.h"

namespace RtuCrc {

quint16 compute(const QByteArray& bytes)
{
    quint16 crc = 0xffff;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xa001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray appended(const QByteArray& frame)
{
    const quint16 crc = compute(frame);
    QByteArray result = frame;
    result.append(char(crc & 0xff));
    result.append(char(crc >> 8));
    return result;
}

bool isValid(const QByteArray& frameWithCrc)
{
    // The shortest frame accepted is one byte and its CRC.
    if (frameWithCrc.size() < 3)
        return false;
    const QByteArray body = frameWithCrc.left(frameWithCrc.size() - 2);
    return appended(body) == frameWithCrc;
}

} // namespace RtuCrc
