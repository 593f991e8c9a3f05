/*
 * Puts the rows and look-ups of SettingTable and Setting into the neutral text form of
 * tablekeys.h, so that a test can compare them with another program's table.
 */
#include "setting.h"
#include "settingtable.h"
#include "tablekeys.h"

namespace {

QString storageName(Setting::Storage storage)
{
    switch (storage) {
    case Setting::Main:
        return QStringLiteral("main");
    case Setting::Platform:
        return QStringLiteral("platform");
    case Setting::EnvironmentMap:
        return QStringLiteral("environment");
    case Setting::Virtual:
        return QStringLiteral("virtual");
    }
    // A storage without a name above shows up as its number, which a comparison can still report.
    return QString::number(int(storage));
}

} // namespace

QList<TableKey> portvaneKeys()
{
    QList<TableKey> keys;
    for (const SettingTable::Row& row : SettingTable::rows())
        keys.append({QString::fromLatin1(row.key), storageName(row.storage),
                     row.defaultValue.toVariant(), Setting::ocppKey(row.type)});
    return keys;
}

TableLookups portvaneLookups()
{
    // Lambdas without captures convert to the plain function pointers TableLookups holds.
    return {
        [](const QString& key) { return Setting::keyName(Setting::fromKey(key)); },
        [](const QString& ocppKey) { return Setting::keyName(Setting::fromOcppKey(ocppKey)); },
    };
}
