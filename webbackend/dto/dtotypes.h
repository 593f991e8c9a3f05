#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The value types of data-object fields. Every one is nullable and starts null.
namespace dto {

using String = std::optional<QString>;
using Int32 = std::optional<std::int32_t>;
using UInt16 = std::optional<std::uint16_t>;
using UInt32 = std::optional<std::uint32_t>;
using Float32 = std::optional<float>;
using Float64 = std::optional<double>;
using Boolean = std::optional<bool>;
// One value of whatever type the filling code chose (QString, the integer types, float,
// double, bool, RawJson, or a QJsonValue/QJsonArray/QJsonObject kept as parsed); invalid is null.
using Any = QVariant;
template <typename X> using Object = std::shared_ptr<X>;
// JSON text kept as it was written (compact), for values passed through unchanged.
struct RawJson {
    QByteArray text;
};
template <typename T> using Vector = std::optional<std::vector<T>>;
template <typename T> using List = std::optional<std::vector<T>>;
// Written as an object whose members keep insertion order.
template <typename T> using PairList = std::optional<std::vector<std::pair<QString, T>>>;
// Written as an object in the map's own order.
template <typename T> using UnorderedMap = std::optional<QHash<QString, T>>;

} // namespace dto

Q_DECLARE_METATYPE(dto::RawJson)
