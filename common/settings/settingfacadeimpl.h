#pragma once

// The façade's bodies. Only a program's setting.cpp includes this, after its table's
// SettingTableFor, and instantiates the façade there once.

#include "settingdefault.h"
#include "settingfacade.h"
#include "settingindex.h"

#include <QHash>
#include <QLatin1StringView>

namespace SettingFacadeDetail {

// The shared look-ups, and the OCPP names with their case-blind look-up.
template <typename Keys>
struct Index : SettingIndex<SettingFacade<Keys>, typename SettingTableFor<Keys>::Row> {
    using Table = SettingTableFor<Keys>;
    using Row = typename Table::Row;
    using Type = typename Keys::Type;

    QList<QString> ocppKeys;
    QHash<QString, Type> byFoldedOcppKey;

    Index()
        : SettingIndex<SettingFacade<Keys>, Row>(Table::rows())
    {
        ocppKeys.reserve(this->rows().size());
        byFoldedOcppKey.reserve(this->rows().size());
        for (const Row& row : this->rows()) {
            ocppKeys.append(ocppKeyOf(row));
            // The first key wins, as a visit in number order would find it.
            const QString folded = ocppKeys.last().toCaseFolded();
            if (!byFoldedOcppKey.contains(folded))
                byFoldedOcppKey.insert(folded, row.type);
        }
    }

    static QString ocppKeyOf(const Row& row)
    {
        if (row.type == Keys::OutletSize)
            return QStringLiteral("NumberOfConnectors");
        QString name = QString::fromLatin1(row.key);
        // "platform/" goes first, so a platform key keeps whatever prefix its text has.
        if (row.storage == Keys::Platform)
            name.prepend(QStringLiteral("platform/"));
        for (const char* prefix : Table::DroppedOcppPrefixes) {
            const QLatin1StringView text(prefix);
            if (name.startsWith(text)) {
                name.remove(0, text.size());
                break;
            }
        }
        return name;
    }
};

template <typename Keys> const Index<Keys>& index()
{
    static const Index<Keys> instance;
    return instance;
}

template <typename Keys> auto row(typename Keys::Type type)
{
    return index<Keys>().row(type);
}

} // namespace SettingFacadeDetail

template <typename Keys> bool SettingFacade<Keys>::isKey(Type type)
{
    return SettingFacadeDetail::index<Keys>().position(type) >= 0;
}

template <typename Keys> QString SettingFacade<Keys>::keyName(Type type)
{
    return SettingFacadeDetail::index<Keys>().keyName(type);
}

template <typename Keys> auto SettingFacade<Keys>::storage(Type type) -> Storage
{
    const auto* row = SettingFacadeDetail::row<Keys>(type);
    return row ? row->storage : Keys::Virtual;
}

template <typename Keys> QVariant SettingFacade<Keys>::defaultValue(Type type)
{
    const auto* row = SettingFacadeDetail::row<Keys>(type);
    if (row && row->defaultValue.kind == SettingDefault::ChargeBoxIdentity)
        return SettingTableFor<Keys>::computedIdentity();
    return SettingFacadeDetail::index<Keys>().defaultValue(type);
}

template <typename Keys> auto SettingFacade<Keys>::fromKey(const QString& key) -> Type
{
    return SettingFacadeDetail::index<Keys>().fromKey(key);
}

template <typename Keys> QString SettingFacade<Keys>::ocppKey(Type type)
{
    const auto& index = SettingFacadeDetail::index<Keys>();
    const int at = index.position(type);
    return at < 0 ? QString() : index.ocppKeys[at];
}

template <typename Keys> auto SettingFacade<Keys>::fromOcppKey(const QString& ocppKey) -> Type
{
    return SettingFacadeDetail::index<Keys>().byFoldedOcppKey.value(ocppKey.toCaseFolded(),
                                                                    Keys::Invalid);
}

template <typename Keys> QList<SettingFacade<Keys>> SettingFacade<Keys>::all()
{
    return SettingFacadeDetail::index<Keys>().all();
}

template <typename Keys>
QString SettingFacade<Keys>::typeName(Type type) requires TypedSettingTable<Keys>
{
    const auto* row = SettingFacadeDetail::row<Keys>(type);
    if (!row)
        return QStringLiteral("Unknown");
    switch (row->valueType) {
    case SettingColumns::ValueType::String:
        return QStringLiteral("string");
    case SettingColumns::ValueType::Boolean:
        return QStringLiteral("boolean");
    case SettingColumns::ValueType::Integer:
        return QStringLiteral("integer");
    case SettingColumns::ValueType::Csl:
        return QStringLiteral("CSL");
    case SettingColumns::ValueType::Enumeration:
        return QStringLiteral("enumeration");
    case SettingColumns::ValueType::Number:
        return QStringLiteral("number");
    }
    return QStringLiteral("Unknown");
}

template <typename Keys>
TypedSettingKeys::ValueKind
SettingFacade<Keys>::valueKind(SettingFacade setting) requires TypedSettingTable<Keys>
{
    const auto* row = SettingFacadeDetail::row<Keys>(setting.type());
    if (!row)
        return TypedSettingKeys::OtherKind;
    switch (row->valueType) {
    case SettingColumns::ValueType::Boolean:
        return TypedSettingKeys::BooleanKind;
    case SettingColumns::ValueType::Csl:
        return TypedSettingKeys::ListKind;
    case SettingColumns::ValueType::Integer:
        return TypedSettingKeys::IntegerKind;
    default:
        return TypedSettingKeys::OtherKind;
    }
}

template <typename Keys>
bool SettingFacade<Keys>::isReadOnly(Type type) requires TypedSettingTable<Keys>
{
    const auto* row = SettingFacadeDetail::row<Keys>(type);
    return !row || (row->flags & SettingColumns::ReadOnly);
}

template <typename Keys>
bool SettingFacade<Keys>::isDeprecated(Type type) requires TypedSettingTable<Keys>
{
    const auto* row = SettingFacadeDetail::row<Keys>(type);
    return !row || (row->flags & SettingColumns::Deprecated);
}

template <typename Keys>
bool SettingFacade<Keys>::isSensitive(Type type) requires TypedSettingTable<Keys>
{
    const auto* row = SettingFacadeDetail::row<Keys>(type);
    return row && (row->flags & SettingColumns::Sensitive);
}
