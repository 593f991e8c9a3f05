/*
 * Keeps a process-wide, mutex-guarded table of class records by name, plus an atomic count of
 * built field tables.
 */
#include "dtoobject.h"

#include <QHash>

#include <mutex>

namespace dto {

namespace {
std::mutex registryMutex;
QHash<QString, const ClassInfo*>& registry()
{
    static QHash<QString, const ClassInfo*> classes;
    return classes;
}
std::atomic<int> tablesBuilt{0};
} // namespace

const ClassInfo* registeredClass(const QString& name)
{
    std::lock_guard lock(registryMutex);
    return registry().value(name, nullptr);
}

void registerClass(const ClassInfo* info)
{
    std::lock_guard lock(registryMutex);
    // Stores the pointer, not a copy; a second record of the same name replaces the first.
    registry().insert(info->name, info);
}

int fieldTablesBuilt()
{
    return tablesBuilt;
}

void countFieldTableBuilt()
{
    ++tablesBuilt;
}

} // namespace dto
