#pragma once

#include "dtoobject.h"
#include "jsonreader.h"
#include "jsonwriter.h"

#include <mutex>

namespace dto {

template <typename Self> class FieldTable {
public:
    FieldTable(ClassInfo& info, const char* name)
        : m_info(info)
    {
        m_info.name = QString::fromLatin1(name);
    }
    ~FieldTable()
    {
        registerClass(&m_info);
        countFieldTableBuilt();
    }
    template <typename T> void add(const char* jsonName, T Self::*member)
    {
        m_info.fields.push_back(FieldInfo{
            QString::fromUtf8(jsonName),
            [member](const DtoObject& object, JsonWriter& writer) {
                writeValue(writer, static_cast<const Self&>(object).*member);
            },
            [member](const DtoObject& object) {
                const T& value = static_cast<const Self&>(object).*member;
                if constexpr (std::is_same_v<T, Any>)
                    return !value.isValid();
                else
                    return !value;
            },
            [member](DtoObject& object, const QJsonValue& json, int depth, ReadError& error) {
                return readValue(json, static_cast<Self&>(object).*member, depth, error);
            }});
    }

private:
    ClassInfo& m_info;
};

} // namespace dto

#define VT_DTO_MEMBER(Type, member, json) Type member;
#define VT_DTO_ENTRY(Type, member, json) table.add(json, &Self::member);

// A data-object class declared once from its field list F(Type, member, "json name"), in
// declaration order; its field table is built on first use, once, whatever the threads.
#define VT_DTO_CLASS(Name, FIELDS)                                                                 \
    class Name : public ::dto::DtoObject {                                                         \
    public:                                                                                        \
        using Self = Name;                                                                         \
        FIELDS(VT_DTO_MEMBER)                                                                      \
        static std::shared_ptr<Name> createShared() { return std::make_shared<Name>(); }           \
        static const ::dto::ClassInfo& classInfo()                                                 \
        {                                                                                          \
            static std::once_flag once;                                                            \
            static ::dto::ClassInfo info;                                                          \
            std::call_once(once, [] {                                                              \
                ::dto::FieldTable<Self> table(info, #Name);                                        \
                FIELDS(VT_DTO_ENTRY)                                                               \
            });                                                                                    \
            return info;                                                                           \
        }                                                                                          \
        const ::dto::ClassInfo& classRecord() const override { return classInfo(); }               \
    };
