#include "settingranges.h"

#include <QHostAddress>
#include <QSet>

namespace SettingRanges {

bool isWholeNumberIn(const QString& text, int min, int max)
{
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const qlonglong number = text.toLongLong();
    return number >= min && number <= max;
}

bool isPort(const QString& text)
{
    return isWholeNumberIn(text, 1, 65535);
}

bool isHostName(const QString& text)
{
    QStringView name(text);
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
    QHostAddress address;
    return isHostName(text) || (text.contains(u':') && address.setAddress(text));
}

bool isWifiChannel(const QString& text)
{
    if (isWholeNumberIn(text, 1, 14))
        return true;
    const auto every4th = [&text](int first, int last) {
        return isWholeNumberIn(text, first, last) && (text.toInt() - first) % 4 == 0;
    };
    return every4th(36, 64) || every4th(100, 144) || every4th(149, 177);
}

bool isWpaPassphrase(const QString& text)
{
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
        if (entry.size() != 2 || !entry[0].isLower() || !entry[1].isLower() ||
            entry[0].unicode() > 'z' || entry[1].unicode() > 'z' || seen.contains(entry))
            return false;
        seen.insert(entry);
    }
    return true;
}

} // namespace SettingRanges
