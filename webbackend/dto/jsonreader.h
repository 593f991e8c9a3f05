/*
 * Chooses at compile time how a JSON value is read into a field type, and offers fromJson as the
 * typed entry. readValue handles null first, then picks pair list, array, map or scalar from the
 * shape of T, and calls itself for elements with the depth raised by one. Pointers to objects go
 * on to readObject. A value is built in a local and moved into the target only when all of it was
 * read, so a failure leaves that target as it was.
 */
#pragma once

#include "dtoobject.h"
#include "jsonwriter.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace dto {

bool readScalar(const QJsonValue& json, QString& value, ReadError& error);
// The integer template below would also take bool; this exact non-template overload wins over it.
bool readScalar(const QJsonValue& json, bool& value, ReadError& error);
bool readScalar(const QJsonValue& json, float& value, ReadError& error);
bool readScalar(const QJsonValue& json, double& value, ReadError& error);
// A whole number within the type's range, else the read fails: nothing is wrapped.
template <typename I>
bool readScalar(const QJsonValue& json, I& value, ReadError& error) requires std::is_integral_v<I>
{
    if (!json.isDouble()) {
        error.message = QStringLiteral("expected an integer");
        return false;
    }
    const double number = json.toDouble();
    if (number != std::trunc(number) || number < double(std::numeric_limits<I>::min()) ||
        number > double(std::numeric_limits<I>::max())) {
        // For UInt16, 65535 passes while 65536, -1 and 2.5 end here.
        error.message = QStringLiteral("integer out of range: %1").arg(number, 0, 'g', 17);
        return false;
    }
    value = static_cast<I>(number);
    return true;
}

bool readAny(const QJsonValue& json, Any& value, int depth, ReadError& error);
bool readObject(const QJsonValue& json, DtoObject& object, int depth, ReadError& error);

inline bool readValue(const QJsonValue& json, Any& value, int depth, ReadError& error)
{
    return readAny(json, value, depth, error);
}

template <typename X>
bool readValue(const QJsonValue& json, std::shared_ptr<X>& value, int depth, ReadError& error)
{
    if (json.isNull() || json.isUndefined()) {
        value.reset();
        return true;
    }
    // A new object is read each time, so old fields aren't merged with the new JSON.
    auto object = std::make_shared<X>();
    if (!readObject(json, *object, depth + 1, error))
        return false;
    value = std::move(object);
    return true;
}

template <typename T>
bool readValue(const QJsonValue& json, std::optional<T>& value, int depth, ReadError& error)
{
    if (json.isNull() || json.isUndefined()) {
        value.reset();
        return true;
    }
    // Comes after the null test, so a null is accepted even past the limit.
    if (depth > maxNesting) {
        error.message = QStringLiteral("nesting too deep");
        return false;
    }
    if constexpr (IsVector<T>::value) {
        using Element = typename T::value_type;
        T elements;
        // Both list kinds are vectors; an element with first and second marks a PairList, which is
        // read from an object instead of an array.
        if constexpr (requires(Element e) {
                          e.first;
                          e.second;
                      }) {
            if (!json.isObject()) {
                error.message = QStringLiteral("expected an object");
                return false;
            }
            const QJsonObject members = json.toObject();
            // QJsonObject iterates by key, so {"b":1,"a":2} gives the pairs in the order a, b.
            for (auto it = members.begin(); it != members.end(); ++it) {
                Element element{it.key(), {}};
                if (!readValue(it.value(), element.second, depth + 1, error))
                    return false;
                elements.push_back(std::move(element));
            }
        } else {
            if (!json.isArray()) {
                error.message = QStringLiteral("expected an array");
                return false;
            }
            for (const QJsonValue& item : json.toArray()) {
                // Starts null, and a null item leaves it so: [null] gives a list of one null
                // element, not an empty list.
                Element element{};
                if (!readValue(item, element, depth + 1, error))
                    return false;
                elements.push_back(std::move(element));
            }
        }
        value = std::move(elements);
        return true;
    } else if constexpr (requires(T t) { t.constBegin().key(); }) {
        if (!json.isObject()) {
            error.message = QStringLiteral("expected an object");
            return false;
        }
        T map;
        const QJsonObject members = json.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            typename T::mapped_type element{};
            if (!readValue(it.value(), element, depth + 1, error))
                return false;
            map.insert(it.key(), std::move(element));
        }
        value = std::move(map);
        return true;
    } else {
        T scalar{};
        if (!readScalar(json, scalar, error))
            return false;
        value = scalar;
        return true;
    }
}

// The object of class X from JSON text: no value for the literal null or an empty text;
// a ReadError for malformed JSON, another kind or a value that does not fit.
struct ReadResult {
    // At most one of these is set; with neither, the object was filled.
    bool isNull = false;
    std::optional<ReadError> error;
};
ReadResult parseObjectText(const QByteArray& text, DtoObject& object);

// Returns null for a null text as well as for a failure. *error is written only on failure, so
// pass a fresh one to tell the two apart.
template <typename X>
std::shared_ptr<X> fromJson(const QByteArray& text, ReadError* error = nullptr)
{
    auto object = std::make_shared<X>();
    const ReadResult result = parseObjectText(text, *object);
    if (result.error) {
        if (error)
            *error = *result.error;
        return nullptr;
    }
    return result.isNull ? nullptr : object;
}

} // namespace dto
