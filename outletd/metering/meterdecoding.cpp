#include "meterdecoding.h"

#include <cmath>
#include <cstring>

namespace MeterDecoding {

QByteArray lowByteFirst(const quint16* words, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(words[i] & 0xff)).append(char(words[i] >> 8));
    return bytes;
}

QByteArray highByteFirst(const quint16* words, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(words[i] >> 8)).append(char(words[i] & 0xff));
    return bytes;
}

float floatHighWordFirst(const quint16* words)
{
    const quint32 bits = quint32(words[0]) << 16 | words[1];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double doubleHighWordFirst(const quint16* words)
{
    quint64 bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = bits << 16 | words[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float exponentMantissa(const quint16* words, bool signedMantissa)
{
    const quint32 bits = quint32(words[0]) << 16 | words[1];
    const int exponent = qint8(quint8(bits >> 24));
    qint32 mantissa = qint32(bits & 0xffffff);
    if (signedMantissa && (mantissa & 0x800000))
        mantissa -= 0x1000000;
    return float(double(mantissa) * std::pow(10.0, exponent));
}

QByteArray withoutZeros(const QByteArray& bytes)
{
    QByteArray kept;
    for (const char byte : bytes) {
        if (byte != 0)
            kept.append(byte);
    }
    return kept;
}

} // namespace MeterDecoding

QString formatModuleVersion(quint16 value)
{
    return QStringLiteral("v%1.%2.%3").arg(value >> 12).arg((value >> 8) & 0xf).arg(value & 0xff);
}

QString em24CodeToString(int code)
{
    switch (code) {
    case 1648:
        return QStringLiteral("EM24DINAV23XE1X");
    case 1649:
        return QStringLiteral("EM24DINAV23XE1PFA");
    case 1650:
        return QStringLiteral("EM24DINAV23XE1PFB");
    case 1651:
        return QStringLiteral("EM24DINAV53XE1X");
    case 1652:
        return QStringLiteral("EM24DINAV53XE1PFA");
    case 1653:
        return QStringLiteral("EM24DINAV53XE1PFB");
    default:
        return QStringLiteral("UNKNOWN");
    }
}
