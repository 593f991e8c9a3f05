/*
 * Describes the network interfaces of the system and checks a SIM PIN. systemInterfaces copies
 * what Qt reports into plain InterfaceEntry values, and interfaceList shapes such entries into
 * named objects, so the shaping rules work the same on hand-made entries. modemTypeText and
 * pinProblem stand apart and use neither.
 */
#include "networkdtos.h"

#include <QNetworkInterface>
#include <QRegularExpression>

namespace dto {

QList<InterfaceEntry> systemInterfaces()
{
    QList<InterfaceEntry> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        InterfaceEntry entry;
        entry.name = interface.name();
        entry.mac = interface.hardwareAddress();
        entry.loopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        entry.running = interface.flags().testFlag(QNetworkInterface::IsRunning);
        for (const QNetworkAddressEntry& address : interface.addressEntries())
            entry.addresses.append({address.ip(), address.netmask(), address.broadcast()});
        result.append(entry);
    }
    return result;
}

PairList<Object<InterfaceInfoDto>> interfaceList(const QList<InterfaceEntry>& interfaces)
{
    std::vector<std::pair<QString, Object<InterfaceInfoDto>>> list;
    for (const InterfaceEntry& interface : interfaces) {
        if (interface.loopback)
            continue;
        auto info = InterfaceInfoDto::createShared();
        // The starting state, kept unless the interface is running; both arrays are created here
        // too, so a stopped interface has empty lists, not null ones.
        info->status = QStringLiteral("Disconnected");
        info->mac = interface.mac;
        info->ipv4.emplace();
        info->ipv6.emplace();
        if (interface.running) {
            info->status = QStringLiteral("Connected");
            for (const InterfaceEntry::Address& address : interface.addresses) {
                const auto protocol = address.ip.protocol();
                // An address of another or unknown protocol fits neither list.
                if (protocol != QAbstractSocket::IPv4Protocol &&
                    protocol != QAbstractSocket::IPv6Protocol)
                    continue;
                auto ip = IpInfoDto::createShared();
                QString text = address.ip.toString();
                // Cuts an IPv6 scope: "fe80::1%eth0" becomes "fe80::1". Without a "%", truncating
                // to the full size changes nothing.
                text.truncate(text.indexOf(QLatin1Char('%')) < 0 ? text.size()
                                                                 : text.indexOf(QLatin1Char('%')));
                ip->addr = text;
                ip->netmask = address.netmask.toString();
                if (protocol == QAbstractSocket::IPv4Protocol) {
                    ip->broadcast = address.broadcast.toString();
                    info->ipv4->push_back(ip);
                } else {
                    ip->broadcast = QString(QLatin1String(""));
                    info->ipv6->push_back(ip);
                }
            }
        }
        bool replaced = false;
        // The vector keeps the order of first sight but does not keep names unique, so each entry
        // searches for its own name: eth0, wlan0, eth0 gives two pairs, with eth0 holding the
        // third entry's data.
        for (auto& [name, existing] : list) {
            if (name == interface.name) {
                existing = info;
                replaced = true;
            }
        }
        if (!replaced)
            list.emplace_back(interface.name, info);
    }
    return list;
}

QString modemTypeText(const QString& manufacturer)
{
    return manufacturer.isEmpty() ? QStringLiteral("-") : manufacturer;
}

std::optional<QString> pinProblem(const String& pin)
{
    // Must come first, as the code below dereferences pin. It also gives an absent PIN its own
    // message, apart from a malformed one.
    if (!pin || pin->isEmpty())
        return QStringLiteral("PIN not provided");
    // Anchored on the whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{4,8}")));
    // Only ASCII digits: \d of QRegularExpression would take other scripts' digits too.
    bool ascii = true;
    for (QChar c : *pin)
        ascii = ascii && c.unicode() < 128;
    // "1234" and "12345678" pass; "123", "123456789" and "12a4" are refused.
    if (!ascii || !pattern.match(*pin).hasMatch())
        return QStringLiteral("Wrong format of PIN");
    return std::nullopt;
}

} // namespace dto
