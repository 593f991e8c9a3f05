/*
 * Maps field types to JSON text at compile time. toJson creates a writer and calls writeValue,
 * whose overloads send objects, variants and scalars to JsonWriter and walk lists, pair lists and
 * maps through writeElements and writeMembers, which call writeValue again for each element. All
 * of it appends to the writer's one buffer, so the calls must come in output order, with commas
 * and colons added by the caller. Use a new writer for each text, since nothing here clears the
 * buffer.
 */
#pragma once

#include "dtotypes.h"

#include <QByteArray>

namespace dto {

class DtoObject;

// Compact JSON in declaration order; with skipNulls, null fields of objects are left out
// (the tag list's writer).
class JsonWriter {
public:
    explicit JsonWriter(bool skipNulls = false)
        : m_skipNulls(skipNulls)
    {}
    bool skipNulls() const { return m_skipNulls; }
    // The live buffer, not a copy; the container helpers add punctuation through it.
    QByteArray& out() { return m_out; }

    void null() { m_out += "null"; }
    void string(const QString& text);
    void boolean(bool value) { m_out += value ? "true" : "false"; }
    void integer(long long value) { m_out += QByteArray::number(value); }
    void unsignedInteger(unsigned long long value) { m_out += QByteArray::number(value); }
    // The shortest text that reads back as the same float; whole numbers without exponent.
    void number(float value);
    void number(double value);
    void any(const Any& value);
    void object(const DtoObject& object);

private:
    bool m_skipNulls;
    QByteArray m_out;
};

template <typename T> void writeValue(JsonWriter& writer, const std::optional<T>& value);
inline void writeScalar(JsonWriter& w, const QString& v)
{
    w.string(v);
}
inline void writeScalar(JsonWriter& w, bool v)
{
    w.boolean(v);
}
inline void writeScalar(JsonWriter& w, std::int32_t v)
{
    w.integer(v);
}
inline void writeScalar(JsonWriter& w, std::uint16_t v)
{
    w.unsignedInteger(v);
}
inline void writeScalar(JsonWriter& w, std::uint32_t v)
{
    w.unsignedInteger(v);
}
inline void writeScalar(JsonWriter& w, float v)
{
    w.number(v);
}
inline void writeScalar(JsonWriter& w, double v)
{
    w.number(v);
}

inline void writeValue(JsonWriter& writer, const Any& value)
{
    writer.any(value);
}

template <typename X> void writeValue(JsonWriter& writer, const std::shared_ptr<X>& object)
{
    // A null pointer in a list is written as null even with skipNulls, which drops only fields of
    // objects.
    if (object)
        writer.object(*object);
    else
        writer.null();
}

template <typename T> void writeElements(JsonWriter& writer, const std::vector<T>& elements)
{
    writer.out() += '[';
    bool first = true;
    for (const T& element : elements) {
        if (!first)
            writer.out() += ',';
        first = false;
        writeValue(writer, element);
    }
    writer.out() += ']';
}

// Pairs are written as they stand: order is kept, and a repeated key appears twice.
template <typename T>
void writeMembers(JsonWriter& writer, const std::vector<std::pair<QString, T>>& members)
{
    writer.out() += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            writer.out() += ',';
        first = false;
        writer.string(key);
        writer.out() += ':';
        writeValue(writer, value);
    }
    writer.out() += '}';
}

// QHash has no fixed order, and its seed can change the order between runs, so don't compare these
// texts byte by byte.
template <typename T> void writeMembers(JsonWriter& writer, const QHash<QString, T>& members)
{
    writer.out() += '{';
    bool first = true;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (!first)
            writer.out() += ',';
        first = false;
        writer.string(it.key());
        writer.out() += ':';
        writeValue(writer, it.value());
    }
    writer.out() += '}';
}

// List, Vector and PairList are all std::vector inside; the reader uses this test too.
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};

template <typename T> void writeValue(JsonWriter& writer, const std::optional<T>& value)
{
    if (!value) {
        writer.null();
    } else if constexpr (IsVector<T>::value) {
        using Element = typename T::value_type;
        if constexpr (requires(Element e) {
                          e.first;
                          e.second;
                      })
            writeMembers(writer, *value);
        else
            writeElements(writer, *value);
    } else if constexpr (requires(T t) { t.constBegin().key(); }) {
        // QString also has constBegin, but its iterator has no key(), so texts go on to
        // writeScalar.
        writeMembers(writer, *value);
    } else {
        writeScalar(writer, *value);
    }
}

// The whole text of a value, object or composite.
template <typename T> QByteArray toJson(const T& value, bool skipNulls = false)
{
    // A null object pointer gives the text null, which fromJson reads back as a null pointer.
    JsonWriter writer(skipNulls);
    writeValue(writer, value);
    return writer.out();
}

} // namespace dto
