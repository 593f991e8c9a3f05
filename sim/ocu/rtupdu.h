#pragma once

#include <QByteArray>

#include <optional>

// The pieces of a Modbus request and answer that every simulated unit on the line codes alike.
namespace RtuPdu {
inline constexpr quint8 ReadHoldingRegisters = 0x03;
inline constexpr quint8 WriteSingleRegister = 0x06;

inline constexpr quint8 IllegalFunction = 1;
inline constexpr quint8 IllegalDataAddress = 2;
inline constexpr quint8 IllegalDataValue = 3;
inline constexpr quint8 DeviceFailure = 4;

inline constexpr int MaxReadCount = 125;

inline QByteArray exception(quint8 function, quint8 code)
{
    QByteArray answer;
    answer.append(char(function | 0x80));
    answer.append(char(code));
    return answer;
}

inline quint16 wordAt(const QByteArray& bytes, int index)
{
    return quint16(quint8(bytes.at(index)) << 8 | quint8(bytes.at(index + 1)));
}

inline void appendWord(QByteArray& bytes, quint16 word)
{
    bytes.append(char(word >> 8));
    bytes.append(char(word & 0xff));
}

// The answer to a read of holding registers (function code and all), each register's value
// given by valueAt; a register without one fails the whole read with exception 2.
template <typename ValueAt>
QByteArray readHoldingRegisters(const QByteArray& request, ValueAt valueAt)
{
    if (request.size() != 5)
        return exception(ReadHoldingRegisters, IllegalDataValue);
    const int start = wordAt(request, 1);
    const int count = wordAt(request, 3);
    if (count < 1 || count > MaxReadCount)
        return exception(ReadHoldingRegisters, IllegalDataValue);
    QByteArray answer;
    answer.append(char(ReadHoldingRegisters));
    answer.append(char(2 * count));
    for (int reg = start; reg < start + count; ++reg) {
        const std::optional<quint16> value = valueAt(reg);
        if (!value)
            return exception(ReadHoldingRegisters, IllegalDataAddress);
        appendWord(answer, *value);
    }
    return answer;
}
} // namespace RtuPdu
