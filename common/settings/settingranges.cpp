/*
 * Checks setting texts character by character before a number is taken from them, so a loosely
 * written value is refused, not normalised. isWholeNumberIn is the base: the fuse, port, IPv4 and
 * channel checks go through it, and the address checks build on one another from isIpv4Address up
 * to isHost. No state is kept, and a refusal shows only as false or an empty optional.
 */
#include "settingranges.h"

#include <QHostAddress>
#include <QSet>

#include <algorithm>
#include <limits>

namespace SettingRanges {

bool isWholeNumberIn(const QString& text, int min, int max)
{
    // Ten characters hold every non-negative int (up to 2147483647) and keep the conversion below
    // well inside qlonglong. Refusing a leading zero leaves one spelling per number: "0" passes,
    // "07" does not.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Ten digits can reach 9999999999, more than an int holds. Compared in 64 bits, it fails the
    // upper bound; toInt would answer 0, which a range starting at 0 accepts.
    const qlonglong number = text.toLongLong();
    return number >= min && number <= max;
}

std::optional<int> wholeNumberIn(const QString& text, int min, int max)
{
    if (!isWholeNumberIn(text, min, max))
        return std::nullopt;
    return text.toInt();
}

std::optional<int> integerIn(const QString& text, int min, int max)
{
    const bool negative = text.startsWith(u'-');
    const QString digits = negative ? text.mid(1) : text;
    // The digits are checked without their sign, so "-", "--5" and "-0" are refused. -2147483648
    // is refused too, because its digits exceed the largest int; the negation below therefore
    // cannot overflow.
    if (!isWholeNumberIn(digits, 0, std::numeric_limits<int>::max()) ||
        (negative && digits == u"0"))
        return std::nullopt;
    const int number = negative ? -digits.toInt() : digits.toInt();
    if (number < min || number > max)
        return std::nullopt;
    return number;
}

bool hasControlCharacter(QStringView text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

std::optional<int> outletFuseRating(const QString& text)
{
    return wholeNumberIn(text, MinOutletFuse, MaxOutletFuse);
}

bool isIpv4Address(const QString& text)
{
    const QStringList parts = text.split(u'.');
    // split keeps empty parts: "1.2.3." gives four, and the empty last one fails the number check.
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (!isWholeNumberIn(part, 0, 255))
            return false;
    }
    return true;
}

bool isIpv4Netmask(const QString& text)
{
    if (!isIpv4Address(text))
        return false;
    quint32 mask = 0;
    for (const QString& part : text.split(u'.'))
        mask = (mask << 8) | quint32(part.toUInt());
    // Contiguous ones: the inverted mask plus one is a power of two (or zero for all ones).
    const quint32 hosts = ~mask;
    return (hosts & (hosts + 1)) == 0;
}

bool isIpAddress(const QString& text)
{
    if (isIpv4Address(text))
        return true;
    QHostAddress address;
    // The colon keeps out the shortened IPv4 forms setAddress also reads, and refusing "%" keeps
    // out scope ids such as "fe80::1%eth0".
    return text.contains(u':') && !text.contains(u'%') && address.setAddress(text) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isEthernetSpeed(const QString& text)
{
    return text == u"10" || text == u"100" || text == u"1000";
}

bool isPort(const QString& text)
{
    return isWholeNumberIn(text, 1, 65535);
}

bool isHostName(const QString& text)
{
    QStringView name(text);
    // Only one dot is dropped: "." becomes empty and "a.." keeps an empty label, so both are
    // refused.
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QStringView label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                 (c >= u'0' && c <= u'9') || c == u'-';
            if (!allowed)
                return false;
        }
    }
    return true;
}

bool isHost(const QString& text)
{
    // A name of digits and dots only is an IPv4 address or nothing ("999.999.999.999").
    const bool numeric = std::all_of(text.cbegin(), text.cend(),
                                     [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
    // all_of is true for an empty text, which isIpv4Address then refuses. Without this branch
    // isHostName would accept "1.2.3".
    if (numeric)
        return isIpv4Address(text);
    return isHostName(text) || isIpAddress(text);
}

bool isWifiChannel(const QString& text)
{
    if (isWholeNumberIn(text, 1, 14))
        return true;
    const auto every4th = [&text](int first, int last) {
        // The step counts from the first channel of each block, since 149 is no multiple of four:
        // 153 gives 4 % 4 = 0 and passes, 151 gives 2 and fails.
        return isWholeNumberIn(text, first, last) && (text.toInt() - first) % 4 == 0;
    };
    return every4th(36, 64) || every4th(100, 144) || every4th(149, 177);
}

bool isWpaPassphrase(const QString& text)
{
    // The length alone tells the two forms apart, as a passphrase ends at 63 characters.
    if (text.size() == 64) {
        for (const QChar c : text) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
                return false;
        }
        return true;
    }
    if (text.size() < 8 || text.size() > 63)
        return false;
    for (const QChar c : text) {
        if (c < u' ' || c > u'~')
            return false;
    }
    return true;
}

bool isLanguageList(const QStringList& entries)
{
    if (entries.size() == 1 && entries.first() == u"default")
        return true;
    if (entries.isEmpty())
        return false;
    QSet<QString> seen;
    for (const QString& entry : entries) {
        // The size test comes first because it guards both index accesses. isLower also accepts
        // letters such as "é", so the comparison with 'z' narrows it to a to z.
        if (entry.size() != 2 || !entry[0].isLower() || !entry[1].isLower() ||
            entry[0].unicode() > 'z' || entry[1].unicode() > 'z' || seen.contains(entry))
            return false;
        seen.insert(entry);
    }
    return true;
}

} // namespace SettingRanges
