/*
 * Converts between plain values and the unit's register words, without any state of its own. The
 * unit's code uses it in both directions: to encode what a read returns and to decode what the
 * master wrote.
 */
#include "ocusimmap.h"

#include <cmath>

namespace OcuSimMap {

quint16 productId(bool bootloader, Family family)
{
    switch (family) {
    case Family::PhaseSwitching:
        return bootloader ? 0 : 1;
    case Family::Metering:
        return bootloader ? 2 : 3;
    case Family::Unknown:
        break;
    }
    return 0x00ff;
}

quint16 resetBit(int reasonCode)
{
    // PowerOn, External, BrownOut and WatchDog sit in bits 10 to 13; Thread9 to Thread0 in 9 to 0.
    static const int Bits[] = {10, 11, 12, 13, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    if (reasonCode < 0 || reasonCode >= int(std::size(Bits)))
        return 0;
    // Reason 0 gives bit 10, 0x0400, and reason 13 gives bit 0.
    return quint16(1u << Bits[reasonCode]);
}

double offeredAmperes(quint16 chargeControl)
{
    // A value of 64 is 16 A; the eight bits reach 63.75 A.
    return (chargeControl & ControlCurrentBits) / 4.0;
}

int phaseOutputOf(quint16 chargeControl)
{
    return chargeControl >> 13;
}

int fuseOf(quint16 configuration)
{
    return configuration >> 8;
}

int cableCode(int amperes)
{
    switch (amperes) {
    case 13:
        return 1;
    case 20:
        return 2;
    case 32:
        return 3;
    case 63:
        return 4;
    default:
        return 0;
    }
}

quint16 controllerStatus(int cpState, int cableCode, quint16 flags)
{
    // State in bits 0 to 2, cable code in 3 to 5, flags from bit 7: state 2, code 3 and StLock
    // give 0x041a.
    return quint16((cpState & 0x7) | (cableCode & 0x7) << 3 | (flags & 0xff80));
}

quint16 temperature(int celsius)
{
    return quint16(qBound(0, celsius + 40, 0xffff));
}

quint16 debugVoltages(double volts)
{
    // NaN is sorted out first because lround() has no defined result for it. 12 V becomes 0x7800;
    // more than 25.5 V stays at 255 tenths.
    const long tenths = std::isnan(volts) ? 0 : std::lround(volts * 10);
    return quint16(qBound(0L, tenths, 255L) << 8);
}

namespace {
quint16 scaled(double value, double factor)
{
    // Written as a negation so that NaN is caught too.
    if (!(value > 0))
        return 0;
    // Rounded to the nearest unit, then cut to 16 bits rather than limited: 70 A is 70000 mA and
    // reads as 4464.
    return quint16(quint64(value * factor + 0.5) & 0xffff);
}
} // namespace

quint16 milliamperes(double amperes)
{
    return scaled(amperes, 1000.0);
}

quint16 centivolts(double volts)
{
    return scaled(volts, 100.0);
}

QList<quint16> text(const QString& value, int registers)
{
    const QByteArray bytes = value.toLatin1();
    QList<quint16> words(registers, 0);
    // "abc" in two registers gives 0x6162 and 0x6300; characters beyond the last register are
    // dropped.
    for (int i = 0; i < bytes.size() && i / 2 < registers; ++i) {
        const quint16 byte = quint8(bytes.at(i));
        words[i / 2] |= i % 2 == 0 ? quint16(byte << 8) : byte;
    }
    return words;
}

} // namespace OcuSimMap
