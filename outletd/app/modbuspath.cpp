/*
 * Converts a meter's line and address to and from texts such as "modbus/1/17". Parsing goes
 * through validPathString() first, which logs the reason for a refusal; only then are the parts
 * converted.
 */
#include "modbuspath.h"

#include <QDebug>
#include <QStringList>

namespace {

// The digit of a line in path texts.
constexpr int InternalDigit = 2;
constexpr int ExternalDigit = 1;

} // namespace

QString ModbusPath::toPathString() const
{
    // An internal meter at address 5 gives "modbus/2/5"; a channel other than the two lines gives
    // an empty text.
    int digit = 0;
    if (channel == Modbus::Internal)
        digit = InternalDigit;
    else if (channel == Modbus::External)
        digit = ExternalDigit;
    else
        return {};
    return QStringLiteral("modbus/%1/%2").arg(digit).arg(address);
}

bool ModbusPath::validPathString(const QString& text)
{
    static constexpr char Signature[] = "static bool ModbusPath::validPathString(const QString&)";
    const QStringList parts = text.split(u'/');
    if (!text.startsWith(u"modbus") || parts.size() != 3) {
        qCritical() << Signature << "Invalid format:" << text;
        return false;
    }
    bool ok = false;
    const int digit = parts.at(1).toInt(&ok);
    if (!ok) {
        qCritical() << Signature << parts.at(1) << " is not a number";
        return false;
    }
    if (digit != InternalDigit && digit != ExternalDigit) {
        qCritical() << Signature << parts.at(1) << " is not a valid channel";
        return false;
    }
    const int address = parts.at(2).toInt(&ok);
    if (!ok) {
        qCritical() << Signature << parts.at(2) << " is not a number";
        return false;
    }
    // The upper limit lets the address fit the quint8 in fromPathString(), and 0 stays free to
    // mark a refused path.
    if (address < 1 || address > 255) {
        qCritical() << Signature << parts.at(2) << " is not a valid address";
        return false;
    }
    return true;
}

ModbusPath ModbusPath::fromPathString(const QString& text)
{
    if (!validPathString(text)) {
        qCritical() << "static ModbusPath ModbusPath::fromPathString(const QString&)"
                    << "Invalid path used! Expect trouble";
        return {Modbus::Invalid, 0};
    }
    // The parts were checked above, so the indexes exist, the numbers parse, and a digit other
    // than 1 can only be 2.
    const QStringList parts = text.split(u'/');
    const int channel = parts.at(1).toInt() == ExternalDigit ? Modbus::External : Modbus::Internal;
    return {channel, quint8(parts.at(2).toInt())};
}
