#pragma once

#include <QString>

// One entry of a configuration answer to the central system.
class KeyValue {
public:
    KeyValue() = default;
    KeyValue(const QString& key, const QString& value, int readonly)
        : m_key(key)
        , m_value(value)
        , m_readonly(readonly)
    {}

    QString key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    QString value() const { return m_value; }
    void setValue(const QString& value) { m_value = value; }
    // 1 when the central system cannot change the key.
    int readonly() const { return m_readonly; }
    void setReadonly(int readonly) { m_readonly = readonly; }

    bool operator==(const KeyValue& other) const = default;

private:
    QString m_key;
    QString m_value;
    int m_readonly = 0;
};
