#pragma once

#include "modbusregisterreader.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How the meter drivers turn registers into values and texts.
namespace MeterDecoding {
// Two registers as a signed 32-bit number, the first (lower-addressed) the low half.
inline qint32 signed32(const quint16* words)
{
    return qint32(quint32(words[1]) << 16 | words[0]);
}
inline qint16 signed16(quint16 word)
{
    return qint16(word);
}
// IEEE 754 values whose first register holds the most significant word.
float floatHighWordFirst(const quint16* words);
double doubleHighWordFirst(const quint16* words);
// A signed decimal exponent in the top byte of 32 bits (the first register the high half) and a
// 24-bit mantissa, unsigned or two's complement.
float exponentMantissa(const quint16* words, bool signedMantissa);
// A block entry as a signed number of its width: one register as 16 bits, two as 32.
inline qint64 signedValue(const RegisterBlock& block, ModbusRegister reg)
{
    const qint64 value = block.value(reg);
    return reg.count == 1 ? qint64(qint16(quint16(value))) : value;
}
// The bytes of text registers, each register's low byte first, or its high byte first.
QByteArray lowByteFirst(const quint16* words, int count);
QByteArray highByteFirst(const quint16* words, int count);
QByteArray withoutZeros(const QByteArray& bytes);
// 0 for 0, 2 for any other phase-sequence register value.
inline int phaseSequenceOfZeroOrOther(quint16 value)
{
    return value == 0 ? 1 : 2;
}
} // namespace MeterDecoding

// "v<bits 15-12>.<bits 11-8>.<bits 7-0>".
QString formatModuleVersion(quint16 value);
// The model text of an EM24 code, "UNKNOWN" for another.
QString em24CodeToString(int code);
