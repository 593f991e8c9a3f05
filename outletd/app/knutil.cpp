/*
 * Decides from the configuration whether the site runs full or home load balancing, and collects
 * the feedback meters from kirnet.ini. The readers without an argument pass the standard path to
 * the underscore versions. Both of those walk the top-level groups and read the same "meter"
 * values; the form of the value decides which list it joins.
 */
#include "knutil.h"

#include "configurationmanager.h"
#include "outletpaths.h"

#include <QDebug>
#include <QFileInfo>
#include <QSettings>

#include <arpa/inet.h>

namespace {

// inet_pton answers 1 only for a complete numeric address, so host names are refused. The buffer
// has the size of the larger IPv6 form and its content is not used.
bool isIpAddress(const QString& text)
{
    const QByteArray address = text.toLatin1();
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.constData(), buffer) == 1 ||
           inet_pton(AF_INET6, address.constData(), buffer) == 1;
}

} // namespace

namespace KnUtil {

bool isKirnetEnabled(const ConfigurationManager& configuration)
{
    return configuration.value(Setting::LocalController).toKirnetType() ==
               KirnetType::FullBalancing &&
           QFileInfo::exists(OutletPaths::kirnetIni());
}

bool homeUsesModbusMeter(const ConfigurationManager& configuration)
{
    return configuration.value(Setting::LocalController).toKirnetType() ==
               KirnetType::HomeBalancing &&
           !configuration.value(Setting::KNHomeMeterType).isKnAirMeter();
}

QList<ModbusPath> requiredFeedbackMeters()
{
    return _requiredFeedbackMeters(OutletPaths::kirnetIni());
}

QStringList requiredTCPFeedbackMeters()
{
    return _requiredTCPFeedbackMeters(OutletPaths::kirnetIni());
}

QList<ModbusPath> _requiredFeedbackMeters(const QString& file)
{
    static constexpr char Signature[] =
        "static QList<ModbusPath> KnUtil::_requiredFeedbackMeters(const QString&)";
    QSettings tree(file, QSettings::IniFormat);
    if (tree.status() != QSettings::NoError) {
        qCritical() << Signature << "Could not open kirnet configuration!";
        return {};
    }
    QList<ModbusPath> meters;
    // The key is relative to the group opened in the loop. Address 0 marks a refused path, which
    // is dropped; a Modbus TCP value has two parts instead of three and is dropped this way too.
    const auto take = [&meters, &tree](const QString& key) {
        const ModbusPath path = ModbusPath::fromPathString(tree.value(key).toString());
        if (path.address != 0)
            meters.append(path);
    };
    for (const QString& group : tree.childGroups()) {
        tree.beginGroup(group);
        if (tree.contains(QStringLiteral("meter")))
            take(QStringLiteral("meter"));
        for (const QString& key : {QStringLiteral("gcumeter"), QStringLiteral("meterpath")}) {
            if (!tree.contains(key))
                continue;
            qWarning() << Signature << "Deprecated configuration format detected!";
            take(key);
        }
        // Without this the next group would be looked up inside this one.
        tree.endGroup();
    }
    return meters;
}

QStringList _requiredTCPFeedbackMeters(const QString& file)
{
    QSettings tree(file, QSettings::IniFormat);
    if (tree.status() != QSettings::NoError) {
        qCritical() << "static QList<QString> KnUtil::_requiredTCPFeedbackMeters(const QString&)"
                    << "Could not open KIRNET configuration:" << file;
        return {};
    }
    QStringList addresses;
    for (const QString& group : tree.childGroups()) {
        const QStringList parts =
            tree.value(group + QStringLiteral("/meter")).toString().split(u'/');
        // A serial path such as "modbus/1/5" splits into three parts and a missing key into one,
        // so neither passes.
        if (parts.size() == 2 && parts.at(0) == u"modbus" && isIpAddress(parts.at(1)))
            addresses.append(parts.at(1));
    }
    return addresses;
}

} // namespace KnUtil
