#pragma once

#include <QDBusArgument>

#include <type_traits>

// Every shared enumeration travels as a structure of one signed 32-bit integer, "(i)". Any
// number is carried through unchanged; what an unknown one means is the receiver's business.
namespace DBusEnum {
template <typename Enum> QDBusArgument& write(QDBusArgument& argument, Enum value)
{
    static_assert(std::is_same_v<std::underlying_type_t<Enum>, qint32>);
    argument.beginStructure();
    argument << static_cast<qint32>(value);
    argument.endStructure();
    return argument;
}

template <typename Enum> const QDBusArgument& read(const QDBusArgument& argument, Enum& value)
{
    qint32 number = 0;
    argument.beginStructure();
    argument >> number;
    argument.endStructure();
    value = static_cast<Enum>(number);
    return argument;
}
} // namespace DBusEnum

// Declares the "(i)" operators of one enumeration; used inside the enumeration's namespace so
// that argument-dependent lookup prefers them over the binding's plain-integer enum operators.
#define VT_DECLARE_DBUS_ENUM(Enum)                                                                 \
    QDBusArgument& operator<<(QDBusArgument& argument, const Enum& value);                         \
    const QDBusArgument& operator>>(const QDBusArgument& argument, Enum& value);

#define VT_DEFINE_DBUS_ENUM(Enum)                                                                  \
    QDBusArgument& operator<<(QDBusArgument& argument, const Enum& value)                          \
    {                                                                                              \
        return DBusEnum::write(argument, value);                                                   \
    }                                                                                              \
    const QDBusArgument& operator>>(const QDBusArgument& argument, Enum& value)                    \
    {                                                                                              \
        return DBusEnum::read(argument, value);                                                    \
    }
