#include "setting.h"

#include "platformenvironment.h"
#include "settingindex.h"
#include "settingtable.h"
#include "settingvalue.h"

#include <QHash>

#include <array>

using SettingTable::KeyCount;
using SettingTable::Row;

namespace {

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

// The shared look-ups, and the OCPP names with their case-blind look-up.
struct Index : SettingIndex<Setting, Row> {
    std::array<QString, KeyCount> ocppKeys;
    QHash<QString, Setting::Type> byFoldedOcppKey;

    Index()
        : SettingIndex(SettingTable::rows())
    {
        byFoldedOcppKey.reserve(KeyCount);
        for (int i = 0; i < KeyCount; ++i) {
            const Row& row = SettingTable::rowAt(i);
            ocppKeys[i] = ocppKeyOf(row);
            // The first key wins, as a visit in number order would find it.
            const QString folded = ocppKeys[i].toCaseFolded();
            if (!byFoldedOcppKey.contains(folded))
                byFoldedOcppKey.insert(folded, row.type);
        }
    }
};

const Index& index()
{
    static const Index instance;
    return instance;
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
    return index().keyName(type);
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
    if (row->defaultValue.kind == SettingDefault::ChargeBoxIdentity)
        return chargeBoxIdentityDefault();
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
    return index().byFoldedOcppKey.value(ocppKey.toCaseFolded(), Invalid);
}

QList<Setting> Setting::all()
{
    return index().all();
}

void Setting::registerMetaTypes()
{
    qRegisterMetaType<Setting::Type>("Setting::Type");
    qRegisterMetaType<SettingValue>("SettingValue");
}
