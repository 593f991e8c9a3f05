#pragma once

#include "clibus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <type_traits>

// Turning what a peer answered into the values the commands print. A failed call, a wrong
// type or a missing key gives the type's default, never an error of its own.
namespace ReplyDecoding {

// The reply's first value; empty for a failed reply or none at all.
QVariant firstValue(const QDBusMessage& reply);

// A boolean as true or false, a number in its shortest exact decimal form, a text unchanged,
// a date-time in ISO 8601 with milliseconds; empty for anything else.
QString text(const QVariant& value);
// Integers and floating point by their value; 0 for anything else.
double number(const QVariant& value);
qlonglong integer(const QVariant& value);
bool boolean(const QVariant& value);

// The value as T: read from the wire when it came raw, taken when it is a T, else converted
// by the generic rules above; the default of T when none of that works.
template <typename T> T as(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // Reading another signature than T's would misread the wire.
        if (argument.currentSignature() !=
            QLatin1String(QDBusMetaType::typeToSignature(QMetaType::fromType<T>())))
            return T{};
        T result{};
        argument >> result;
        return result;
    }
    if (value.metaType() == QMetaType::fromType<T>())
        return value.value<T>();
    if constexpr (std::is_same_v<T, QString>)
        return text(value);
    else if constexpr (std::is_same_v<T, bool>)
        return boolean(value);
    else if constexpr (std::is_floating_point_v<T>)
        return T(number(value));
    else if constexpr (std::is_integral_v<T>)
        return T(integer(value));
    else
        return T{};
}

template <typename T> T decode(const QDBusMessage& reply)
{
    return as<T>(firstValue(reply));
}

// The reply of a call made through the client, awaited by the tool's call policy, as T; no
// value when the peer did not answer. A failed reply gives the default of T.
template <typename T>
std::optional<T> answer(const QDBusAbstractInterface& client, QDBusPendingCall call)
{
    const std::optional<QDBusMessage> reply = CliBus::await(client, call);
    if (!reply)
        return std::nullopt;
    return decode<T>(*reply);
}

// Exact, case-sensitive key; the empty value when missing.
QVariant lookup(const QVariantMap& map, const QString& key);

} // namespace ReplyDecoding
