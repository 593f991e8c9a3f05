#pragma once

#include <QList>
#include <QString>

// Values of the main settings file as a careless installer and an attacker send them, with the
// one verdict every door gives: the settings' rule itself, the bus (and the service tool on it),
// the central system's ChangeConfiguration and the web interface. The outlets are rated 32 A, as
// in the example platform file.
struct SettingValueRow {
    const char* name;
    QString key;
    QString value;
    bool accepted;
};

inline QList<SettingValueRow> settingValueRows()
{
    const QString injected = QStringLiteral("1.1.1.1\nnameserver 6.6.6.6");
    const QString nul = QString::fromUtf8("1.1.1.1\0x", 9);
    const QString huge(10240, u'a');
    const QString fuse = QStringLiteral("fuse");
    const QString fallback = QStringLiteral("outlet/1/fallback_current");
    const QString light = QStringLiteral("ocpp/LightIntensity");
    const QString interval = QStringLiteral("ocpp/MeterValueSampleInterval");
    const QString speed = QStringLiteral("interface/eth0/speed");
    const QString userMin = QStringLiteral("outlet/1/UserMinAssignment");
    const QString nameserver = QStringLiteral("nameserver");
    const QString gateway = QStringLiteral("gateway");
    const QString ntp = QStringLiteral("ocpp/NtpServerUri");
    const QString ping = QStringLiteral("pingreboot/server");
    const QString ip = QStringLiteral("interface/eth0/ip");
    const QString netmask = QStringLiteral("interface/eth0/netmask");
    const QString topic = QStringLiteral("Automation/MqttBaseTopic");
    return {
        // Whole numbers: digits only, the whole text.
        {"fuse 25", fuse, QStringLiteral("25"), true},
        {"fuse 6, the least", fuse, QStringLiteral("6"), true},
        {"fuse 126, the most", fuse, QStringLiteral("126"), true},
        {"fuse 0", fuse, QStringLiteral("0"), false},
        {"fuse 5", fuse, QStringLiteral("5"), false},
        {"fuse 127", fuse, QStringLiteral("127"), false},
        {"fuse 2147483647", fuse, QStringLiteral("2147483647"), false},
        {"fuse trailing newline", fuse, QStringLiteral("16\n"), false},
        {"fuse leading blank", fuse, QStringLiteral(" 16"), false},
        {"fuse plus sign", fuse, QStringLiteral("+16"), false},
        {"fuse leading zero", fuse, QStringLiteral("016"), false},
        {"fuse 16.0", fuse, QStringLiteral("16.0"), false},
        {"fallback 0, none", fallback, QStringLiteral("0"), true},
        {"fallback 32, the rating", fallback, QStringLiteral("32"), true},
        {"fallback 33 on 32 A", fallback, QStringLiteral("33"), false},
        {"fallback 2147483647", fallback, QStringLiteral("2147483647"), false},
        {"fallback trailing newline", fallback, QStringLiteral("16\n"), false},
        {"light 100", light, QStringLiteral("100"), true},
        {"light trailing newline", light, QStringLiteral("16\n"), false},
        {"light leading zero", light, QStringLiteral("050"), false},
        {"interval 60", interval, QStringLiteral("60"), true},
        {"interval trailing newline", interval, QStringLiteral("16\n"), false},
        {"interval -1", interval, QStringLiteral("-1"), false},
        {"speed 1000", speed, QStringLiteral("1000"), true},
        {"speed 100", speed, QStringLiteral("100"), true},
        {"speed -5", speed, QStringLiteral("-5"), false},
        {"speed 99", speed, QStringLiteral("99"), false},
        {"speed trailing newline", speed, QStringLiteral("100\n"), false},
        {"user min 6", userMin, QStringLiteral("6"), true},
        {"user min leading zero", userMin, QStringLiteral("016"), false},
        {"user min plus sign", userMin, QStringLiteral("+6"), false},
        {"user min leading blank", userMin, QStringLiteral(" 6"), false},
        {"user min 6.0", userMin, QStringLiteral("6.0"), false},
        {"user min 6.5", userMin, QStringLiteral("6.5"), false},
        {"user min 33 on 32 A", userMin, QStringLiteral("33"), false},
        // Addresses: dotted quads (or IPv6), no second line.
        {"nameserver 9.9.9.9", nameserver, QStringLiteral("9.9.9.9"), true},
        {"nameserver IPv6", nameserver, QStringLiteral("2606:4700:4700::1111"), true},
        {"nameserver empty", nameserver, QString(), true},
        {"nameserver injected line", nameserver, injected, false},
        {"nameserver NUL", nameserver, nul, false},
        {"nameserver 999.999.999.999", nameserver, QStringLiteral("999.999.999.999"), false},
        {"nameserver a name", nameserver, QStringLiteral("dns.example"), false},
        {"nameserver command", nameserver, QStringLiteral("$(reboot)"), false},
        {"nameserver blank inside", nameserver, QStringLiteral("a b"), false},
        {"nameserver URL", nameserver, QStringLiteral("http://dns.example/"), false},
        {"nameserver 10 kB", nameserver, huge, false},
        {"nameserver2 trailing newline", QStringLiteral("nameserver2"), QStringLiteral("1.0.0.1\n"),
         false},
        {"gateway 192.168.1.1", gateway, QStringLiteral("192.168.1.1"), true},
        {"gateway injected line", gateway, injected, false},
        {"gateway a name", gateway, QStringLiteral("router.example"), false},
        {"gateway 999.999.999.999", gateway, QStringLiteral("999.999.999.999"), false},
        {"ip 192.168.1.10", ip, QStringLiteral("192.168.1.10"), true},
        {"ip leading zero", ip, QStringLiteral("192.168.1.010"), false},
        {"ip three parts", ip, QStringLiteral("192.168.1"), false},
        {"ip injected line", ip, injected, false},
        {"netmask /24", netmask, QStringLiteral("255.255.255.0"), true},
        {"netmask with a hole", netmask, QStringLiteral("255.0.255.0"), false},
        {"netmask 256", netmask, QStringLiteral("255.255.255.256"), false},
        {"netmask injected line", netmask, injected, false},
        // Servers: a host name or an address.
        {"ntp a name", ntp, QStringLiteral("time.example.com"), true},
        {"ntp an address", ntp, QStringLiteral("192.0.2.7"), true},
        {"ntp injected line", ntp, injected, false},
        {"ntp blank inside", ntp, QStringLiteral("a b"), false},
        {"ntp command", ntp, QStringLiteral("$(reboot)"), false},
        {"ntp URL", ntp, QStringLiteral("ntp://time.example.com/"), false},
        {"ntp 999.999.999.999", ntp, QStringLiteral("999.999.999.999"), false},
        {"ntp 10 kB", ntp, huge, false},
        {"ping a name", ping, QStringLiteral("example.com"), true},
        {"ping NUL", ping, nul, false},
        {"ping injected line", ping, injected, false},
        {"ping command", ping, QStringLiteral("$(reboot)"), false},
        // Free text: no control character.
        {"topic", topic, QStringLiteral("site/station-1"), true},
        {"topic tab", topic, QStringLiteral("site\tstation"), false},
        {"topic escape", topic, QStringLiteral("site\x1b[2J"), false},
        {"host name injected line", QStringLiteral("HostName"), QStringLiteral("station\nx"),
         false},
    };
}
