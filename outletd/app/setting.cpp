/*
 * Translates a setting's number to its INI key, storage, default and OCPP name, and names back to
 * numbers. Everything comes from the row the setting table returns; the reverse lookups walk the
 * numbers from 0 to count() - 1, build each name afresh and answer Invalid when none matches.
 */
#include "setting.h"

#include "settingtable.h"

#include <QUuid>

QString Setting::keyName(Type type)
{
    const SettingTable::Row* row = SettingTable::row(type);
    return row ? QString::fromLatin1(row->key) : QString();
}

Setting::Storage Setting::storage(Type type)
{
    const SettingTable::Row* row = SettingTable::row(type);
    return row ? row->storage : Virtual;
}

QVariant Setting::defaultValue(Type type)
{
    const SettingTable::Row* row = SettingTable::row(type);
    if (!row)
        return {};
    switch (row->defaultValue.kind) {
    case SettingTable::DefaultValue::Integer:
        return row->defaultValue.number;
    case SettingTable::DefaultValue::Text:
        return QString::fromLatin1(row->defaultValue.text);
    // Each call makes a new identity, so a caller that needs a stable one has to keep the first
    // answer.
    case SettingTable::DefaultValue::ChargeBoxIdentity:
        // A station without a configured identity still needs one that no other station has.
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return {};
}

Setting::Type Setting::fromKey(const QString& key)
{
    static const QString OcppPrefix = QStringLiteral("ocpp/");
    for (int i = 0; i < count(); ++i) {
        const QString name = keyName(Type(i));
        // A row keyed "X" answers to "X" and to "ocpp/X"; the lowest number wins if two rows
        // match.
        if (name == key || OcppPrefix + name == key)
            return Type(i);
    }
    return Invalid;
}

QString Setting::ocppKey(Type type)
{
    if (type == OutletSize)
        return QStringLiteral("NumberOfConnectors");
    QString name = keyName(type);
    if (name.startsWith(QLatin1String("ocpp/")))
        name.remove(0, 5);
    // Done after the "ocpp/" prefix is gone, so a platform row "a/b" becomes "platform/a/b".
    if (storage(type) == Platform)
        name.prepend(QLatin1String("platform/"));
    return name;
}

Setting::Type Setting::fromOcppKey(const QString& ocppKey)
{
    for (int i = 0; i < count(); ++i) {
        if (Setting::ocppKey(Type(i)) == ocppKey)
            return Type(i);
    }
    return Invalid;
}

QList<Setting> Setting::all()
{
    QList<Setting> settings;
    settings.reserve(count());
    for (int i = 0; i < count(); ++i)
        settings.append(Setting(Type(i)));
    return settings;
}
