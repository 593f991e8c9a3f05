#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <span>
#include <vector>

// The look-ups every program needs over its own settings table, built once from the rows. A row
// has the members type, key, storage and defaultValue (a SettingDefault); the rows follow the
// numbering, which may leave gaps.
template <typename SettingT, typename Row> class SettingIndex {
public:
    using Type = typename SettingT::Type;

    explicit SettingIndex(std::span<const Row> rows)
        : m_rows(rows)
    {
        int limit = 0;
        for (const Row& row : rows)
            limit = qMax(limit, int(row.type) + 1);
        m_positions.assign(limit, -1);
        m_keyNames.reserve(rows.size());
        m_defaults.reserve(rows.size());
        m_byKey.reserve(rows.size());
        m_all.reserve(rows.size());
        for (int i = 0; i < int(rows.size()); ++i) {
            const Row& row = rows[i];
            m_positions[row.type] = i;
            m_keyNames.append(QString::fromLatin1(row.key));
            m_defaults.append(row.defaultValue.toVariant());
            m_byKey.insert(m_keyNames.last(), row.type);
            m_all.append(SettingT(row.type));
        }
    }

    // The row of a key; nullptr for a number that is no key.
    const Row* row(Type type) const
    {
        const int at = position(type);
        return at < 0 ? nullptr : &m_rows[at];
    }
    // The row's place in the table, -1 for a number that is no key.
    int position(Type type) const
    {
        return type < 0 || type >= int(m_positions.size()) ? -1 : m_positions[type];
    }
    // Empty for a number that is no key.
    QString keyName(Type type) const
    {
        const int at = position(type);
        return at < 0 ? QString() : m_keyNames[at];
    }
    // The table's default; invalid for a number that is no key and for a computed default.
    QVariant defaultValue(Type type) const
    {
        const int at = position(type);
        return at < 0 ? QVariant() : m_defaults[at];
    }
    // The key under its exact key text, also with one "ocpp/" in front; the lower number wins
    // when both texts name a key. SettingT::Invalid when none.
    Type fromKey(const QString& key) const
    {
        static const QString OcppPrefix = QStringLiteral("ocpp/");
        Type found = m_byKey.value(key, SettingT::Invalid);
        if (key.startsWith(OcppPrefix))
            found = qMin(found, m_byKey.value(key.mid(OcppPrefix.size()), SettingT::Invalid));
        return found;
    }
    // Every key in number order.
    const QList<SettingT>& all() const { return m_all; }
    std::span<const Row> rows() const { return m_rows; }

private:
    std::span<const Row> m_rows;
    std::vector<int> m_positions;
    QList<QString> m_keyNames;
    QList<QVariant> m_defaults;
    QHash<QString, Type> m_byKey;
    QList<SettingT> m_all;
};
