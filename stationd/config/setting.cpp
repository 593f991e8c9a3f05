#include "setting.h"

#include "platformenvironment.h"
#include "settingtable.h"
#include "settingvalue.h"

#include <QHash>

#include <array>

using SettingTable::KeyCount;
using SettingTable::Row;

namespace {

const QString OcppPrefix = QStringLiteral("ocpp/");

QString ocppKeyOf(const Row& row)
{
    if (row.type == Setting::OutletSize)
        return QStringLiteral("NumberOfConnectors");
    QString name = QString::fromLatin1(row.key);
    if (row.storage == Setting::Platform)
        name.prepend(QStringLiteral("platform/"));
    for (const char* prefix : {"ocpp/", "adhoc/", "signedMeterData/"}) {
        const QLatin1StringView text(prefix);
        if (name.startsWith(text)) {
            name.remove(0, text.size());
            break;
        }
    }
    return name;
}

QVariant staticDefault(const Row& row)
{
    switch (row.defaultValue.kind) {
    case SettingTable::DefaultValue::Integer:
        return row.defaultValue.number;
    case SettingTable::DefaultValue::Text:
        return QString::fromLatin1(row.defaultValue.text);
    case SettingTable::DefaultValue::ChargeBoxIdentity:
        break;
    }
    return {};
}

// Texts and defaults built once, and the hash lookups of the two key namings.
struct Index {
    std::array<QString, KeyCount> keyNames;
    std::array<QString, KeyCount> ocppKeys;
    std::array<QVariant, KeyCount> defaults;
    QHash<QString, Setting::Type> byKey;
    QHash<QString, Setting::Type> byFoldedOcppKey;
    QList<Setting> all;

    Index()
    {
        byKey.reserve(KeyCount);
        byFoldedOcppKey.reserve(KeyCount);
        all.reserve(KeyCount);
        for (int i = 0; i < KeyCount; ++i) {
            const Row& row = SettingTable::rowAt(i);
            keyNames[i] = QString::fromLatin1(row.key);
            ocppKeys[i] = ocppKeyOf(row);
            defaults[i] = staticDefault(row);
            byKey.insert(keyNames[i], row.type);
            // The first key wins, as a visit in number order would find it.
            const QString folded = ocppKeys[i].toCaseFolded();
            if (!byFoldedOcppKey.contains(folded))
                byFoldedOcppKey.insert(folded, row.type);
            all.append(Setting(row.type));
        }
    }
};

const Index& index()
{
    static const Index instance;
    return instance;
}

int positionOf(Setting::Type type)
{
    return type < 55 ? type : type - 1;
}

// Read once per process: the map is asked for at most once and, without a serial number, one
// identity serves every caller until the manager has stored it.
QString chargeBoxIdentityDefault()
{
    static const QString identity = chargeBoxIdentityFrom(environmentMap());
    return identity;
}

} // namespace

bool Setting::isKey(Type type)
{
    return SettingTable::row(type) != nullptr;
}

QString Setting::keyName(Type type)
{
    return isKey(type) ? index().keyNames[positionOf(type)] : QString();
}

QString Setting::typeName(Type type)
{
    const Row* row = SettingTable::row(type);
    if (!row)
        return QStringLiteral("Unknown");
    switch (row->valueType) {
    case SettingTable::ValueType::String:
        return QStringLiteral("string");
    case SettingTable::ValueType::Boolean:
        return QStringLiteral("boolean");
    case SettingTable::ValueType::Integer:
        return QStringLiteral("integer");
    case SettingTable::ValueType::Csl:
        return QStringLiteral("CSL");
    case SettingTable::ValueType::Enumeration:
        return QStringLiteral("enumeration");
    case SettingTable::ValueType::Number:
        return QStringLiteral("number");
    }
    return QStringLiteral("Unknown");
}

Setting::ValueKind Setting::valueKind(Setting setting)
{
    const Row* row = SettingTable::row(setting.type());
    if (!row)
        return OtherKind;
    switch (row->valueType) {
    case SettingTable::ValueType::Boolean:
        return BooleanKind;
    case SettingTable::ValueType::Csl:
        return ListKind;
    case SettingTable::ValueType::Integer:
        return IntegerKind;
    default:
        return OtherKind;
    }
}

Setting::Storage Setting::storage(Type type)
{
    const Row* row = SettingTable::row(type);
    return row ? row->storage : Virtual;
}

bool Setting::isReadOnly(Type type)
{
    const Row* row = SettingTable::row(type);
    return !row || (row->flags & SettingTable::ReadOnly);
}

bool Setting::isDeprecated(Type type)
{
    const Row* row = SettingTable::row(type);
    return !row || (row->flags & SettingTable::Deprecated);
}

bool Setting::isSensitive(Type type)
{
    const Row* row = SettingTable::row(type);
    return row && (row->flags & SettingTable::Sensitive);
}

QVariant Setting::defaultValue(Type type)
{
    const Row* row = SettingTable::row(type);
    if (!row)
        return {};
    if (row->defaultValue.kind == SettingTable::DefaultValue::ChargeBoxIdentity)
        return chargeBoxIdentityDefault();
    return index().defaults[positionOf(type)];
}

Setting::Type Setting::fromKey(const QString& key)
{
    const QHash<QString, Type>& byKey = index().byKey;
    Type found = byKey.value(key, Invalid);
    if (key.startsWith(OcppPrefix)) {
        // The lower number wins when both the text and the text without "ocpp/" name a key.
        const Type unprefixed = byKey.value(key.mid(OcppPrefix.size()), Invalid);
        found = qMin(found, unprefixed);
    }
    return found;
}

QString Setting::ocppKey(Type type)
{
    return isKey(type) ? index().ocppKeys[positionOf(type)] : QString();
}

Setting::Type Setting::fromOcppKey(const QString& ocppKey)
{
    return index().byFoldedOcppKey.value(ocppKey.toCaseFolded(), Invalid);
}

QList<Setting> Setting::all()
{
    return index().all;
}

void Setting::registerMetaTypes()
{
    qRegisterMetaType<Setting::Type>("Setting::Type");
    qRegisterMetaType<SettingValue>("SettingValue");
}
