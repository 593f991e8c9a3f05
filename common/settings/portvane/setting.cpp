#include "setting.h"

#include "settingindex.h"
#include "settingtable.h"

#include <QUuid>

inline namespace portvane {
namespace {

// The shared look-ups, and the OCPP names with their exact look-up.
struct Index : SettingIndex<Setting, SettingTable::Row> {
    QList<QString> ocppKeys;
    QHash<QString, Setting::Type> byOcppKey;

    Index()
        : SettingIndex(SettingTable::rows())
    {
        ocppKeys.reserve(Setting::count());
        byOcppKey.reserve(Setting::count());
        for (const SettingTable::Row& row : rows()) {
            ocppKeys.append(ocppKeyOf(row));
            // The first key wins, as a visit in number order would find it.
            if (!byOcppKey.contains(ocppKeys.last()))
                byOcppKey.insert(ocppKeys.last(), row.type);
        }
    }

    static QString ocppKeyOf(const SettingTable::Row& row)
    {
        if (row.type == Setting::OutletSize)
            return QStringLiteral("NumberOfConnectors");
        QString name = QString::fromLatin1(row.key);
        if (name.startsWith(QLatin1String("ocpp/")))
            name.remove(0, 5);
        if (row.storage == Setting::Platform)
            name.prepend(QLatin1String("platform/"));
        return name;
    }
};

const Index& index()
{
    static const Index instance;
    return instance;
}

} // namespace

QString Setting::keyName(Type type)
{
    return index().keyName(type);
}

Setting::Storage Setting::storage(Type type)
{
    const SettingTable::Row* row = index().row(type);
    return row ? row->storage : Virtual;
}

QVariant Setting::defaultValue(Type type)
{
    const SettingTable::Row* row = index().row(type);
    if (row && row->defaultValue.kind == SettingDefault::ChargeBoxIdentity) {
        // A station without a configured identity still needs one that no other station has.
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return index().defaultValue(type);
}

Setting::Type Setting::fromKey(const QString& key)
{
    return index().fromKey(key);
}

QString Setting::ocppKey(Type type)
{
    const int at = index().position(type);
    return at < 0 ? QString() : index().ocppKeys[at];
}

Setting::Type Setting::fromOcppKey(const QString& ocppKey)
{
    return index().byOcppKey.value(ocppKey, Invalid);
}

QList<Setting> Setting::all()
{
    return index().all();
}

} // namespace portvane
