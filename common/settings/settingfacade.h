#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <QVariant>

#include <concepts>

// The columns a program's table may carry beyond key text, storage and default.
namespace SettingColumns {
enum class ValueType : quint8 { String, Boolean, Integer, Csl, Enumeration, Number };

enum Flag : quint8 {
    Writable = 0,
    ReadOnly = 1,
    Deprecated = 2,
    Sensitive = 4,
};
} // namespace SettingColumns

// The keys of a table whose rows carry a value type and flags derive from this, which makes the
// façade's members that read those columns exist.
struct TypedSettingKeys {
    enum ValueKind {
        BooleanKind = 0,
        ListKind = 1,
        IntegerKind = 2,
        OtherKind = 3,
    };
};

template <typename Keys>
concept TypedSettingTable = std::derived_from<Keys, TypedSettingKeys>;

// What a program tells the façade about its table. Each program specializes it beside its rows
// with: Row (members type, key, storage, defaultValue, and valueType and flags for a typed table),
// rows() in number order, the OCPP name prefixes it drops, and computedIdentity() for the
// station identity that only the program can work out.
template <typename Keys> struct SettingTableFor;

// One setting of a program's table. Keys holds the program's own numbering (Type, with the
// enumerators KeyRangeEnd, Invalid and OutletSize) and its storage classes (Storage, with
// Platform and Virtual); every look-up is the same for each program. Inside a program a setting
// is named by its identifier; key texts become identifiers only at the edges (settings files,
// the bus, OCPP configuration keys).
template <typename Keys> class SettingFacade : public Keys {
public:
    using Type = typename Keys::Type;
    using Storage = typename Keys::Storage;

    constexpr SettingFacade() = default;
    constexpr SettingFacade(Type type)
        : m_type(type)
    {}

    constexpr Type type() const { return m_type; }
    constexpr bool operator<(SettingFacade other) const { return m_type < other.m_type; }
    constexpr bool operator==(SettingFacade other) const { return m_type == other.m_type; }

    // True for the numbers that name a key.
    static bool isKey(Type type);
    bool isKey() const { return isKey(m_type); }

    // Empty for a number that is no key.
    static QString keyName(Type type);
    QString keyName() const { return keyName(m_type); }
    // Virtual for a number that is no key.
    static Storage storage(Type type);
    Storage storage() const { return storage(m_type); }
    // The value of a key that has no valid entry: an int or a text, or the identity the program
    // works out; an invalid variant for a number that is no key.
    static QVariant defaultValue(Type type);
    QVariant defaultValue() const { return defaultValue(m_type); }

    // The key under its exact key text, also with one "ocpp/" in front; Invalid when none.
    static Type fromKey(const QString& key);
    // The name under which the central system knows the key: "NumberOfConnectors" for the
    // outlet count, "platform/" before a platform-file key, else the key text without the first
    // of the table's dropped prefixes it begins with. Empty for a number that is no key.
    static QString ocppKey(Type type);
    QString ocppKey() const { return ocppKey(m_type); }
    // The key whose OCPP name equals the text, ignoring case: OCPP 1.6 sends configuration keys
    // as case-insensitive strings. Invalid when none.
    static Type fromOcppKey(const QString& ocppKey);

    // Every key in number order.
    static QList<SettingFacade> all();

    // The declared type: "string", "boolean", "integer", "CSL", "enumeration", "number";
    // "Unknown" for a number that is no key.
    static QString typeName(Type type) requires TypedSettingTable<Keys>;
    QString typeName() const requires TypedSettingTable<Keys> { return typeName(m_type); }
    static TypedSettingKeys::ValueKind
    valueKind(SettingFacade setting) requires TypedSettingTable<Keys>;
    TypedSettingKeys::ValueKind valueKind() const requires TypedSettingTable<Keys>
    {
        return valueKind(*this);
    }
    // The central system may not change it. True for a number that is no key.
    static bool isReadOnly(Type type) requires TypedSettingTable<Keys>;
    bool isReadOnly() const requires TypedSettingTable<Keys> { return isReadOnly(m_type); }
    // Belongs to an older configuration layout. True for a number that is no key.
    static bool isDeprecated(Type type) requires TypedSettingTable<Keys>;
    bool isDeprecated() const requires TypedSettingTable<Keys> { return isDeprecated(m_type); }
    // A secret: never logged, never returned over the bus, never listed to the central system.
    static bool isSensitive(Type type) requires TypedSettingTable<Keys>;
    bool isSensitive() const requires TypedSettingTable<Keys> { return isSensitive(m_type); }

private:
    Type m_type = Keys::Invalid;
};
