#include "tokendatabasemanagerif.h"

#include "dbustimings.h"
#include "qttokendatabasemanagerif.h"

#include <QDBusArgument>
#include <QDBusVariant>

using DBusText::fromUtf8;
using DBusText::toUtf8;

TokenDatabaseManagerIf::TokenDatabaseManagerIf(const QString& service, const QString& path,
                                               const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtTokenDatabaseManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

TokenDatabaseManagerIf::~TokenDatabaseManagerIf() = default;

namespace {
QVariantMap asMap(const QVariant& element)
{
    QVariant value = element;
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}
} // namespace

std::list<std::map<std::string, std::string>> TokenDatabaseManagerIf::getTags()
{
    // Page by page: one answer of a large list would hold the station and the bus up.
    constexpr int PageSize = 1000;
    std::list<std::map<std::string, std::string>> tags;
    for (int first = 0;; first += PageSize) {
        const QVariantList page =
            handleDbusError<QVariantList>(*m_proxy, m_proxy->getTagPage(first, PageSize));
        for (const QVariant& element : page) {
            const QVariantMap map = asMap(element);
            bool numeric = false;
            const int evseid = map.value(QStringLiteral("evseid")).toInt(&numeric);
            tags.push_back({{"uid", toUtf8(map.value(QStringLiteral("uid")).toString())},
                            {"evseid", std::to_string(numeric ? evseid : 0)}});
        }
        if (page.size() < PageSize)
            return tags;
    }
}

void TokenDatabaseManagerIf::addTag(const std::string& tag, int evseid)
{
    handleDbusError(*m_proxy, m_proxy->addTag(fromUtf8(tag), evseid));
}

void TokenDatabaseManagerIf::removeTag(const std::string& tag)
{
    handleDbusError(*m_proxy, m_proxy->removeTag(fromUtf8(tag)));
}

bool TokenDatabaseManagerIf::enterTagProgrammingMode()
{
    return handleDbusError<bool>(*m_proxy, m_proxy->enterTagProgrammingMode());
}

bool TokenDatabaseManagerIf::exitTagProgrammingMode()
{
    return handleDbusError<bool>(*m_proxy, m_proxy->exitTagProgrammingMode());
}
