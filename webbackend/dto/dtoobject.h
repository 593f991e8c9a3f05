#pragma once

#include "dtotypes.h"

#include <QJsonValue>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dto {

class DtoObject;
class JsonWriter;

// Reading stops with a message; the whole read fails.
struct ReadError {
    QString message;
};

// Nesting deeper than this is refused.
inline constexpr int maxNesting = 64;

struct FieldInfo {
    QString jsonName;
    std::function<void(const DtoObject&, JsonWriter&)> write;
    std::function<bool(const DtoObject&)> isNull;
    // False with error set when the value does not fit the field.
    std::function<bool(DtoObject&, const QJsonValue&, int depth, ReadError&)> read;
};

// A data-object class: its registered name and its fields in declaration order.
struct ClassInfo {
    QString name;
    std::vector<FieldInfo> fields;
};

// The classes registered so far, by name; null for an unknown one.
const ClassInfo* registeredClass(const QString& name);
void registerClass(const ClassInfo* info);
// How many field tables have been built, for tests of the one-time build.
int fieldTablesBuilt();
void countFieldTableBuilt();

class DtoObject {
public:
    virtual ~DtoObject() = default;
    virtual const ClassInfo& classRecord() const = 0;
};

} // namespace dto
