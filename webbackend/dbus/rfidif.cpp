#include "rfidif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qtrfidif.h"

#include <QMutexLocker>

RfidIf::RfidIf(const QString& service, const QString& path, const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtRfidIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

RfidIf::~RfidIf()
{
    disconnect(m_proxy.get(), &QtRfidIf::TagsReceived, this, &RfidIf::_handleTagsReceived);
    m_proxy.reset();
    QMutexLocker locker(&lastTagMutex);
    m_lastTag.reset();
}

void RfidIf::listenForTags(bool listen)
{
    {
        QMutexLocker locker(&lastTagMutex);
        m_lastTag.reset();
    }
    if (listen)
        connect(m_proxy.get(), &QtRfidIf::TagsReceived, this, &RfidIf::_handleTagsReceived);
    else
        disconnect(m_proxy.get(), &QtRfidIf::TagsReceived, this, &RfidIf::_handleTagsReceived);
}

std::optional<QString> RfidIf::lastTag()
{
    QMutexLocker locker(&lastTagMutex);
    return m_lastTag;
}

uchar RfidIf::getReaderError(int port)
{
    return handleDbusError<uchar>(*m_proxy,
                                  m_proxy->GetReaderError(static_cast<uchar>(port & 0xff)));
}

void RfidIf::_handleTagsReceived(int, const QString& tags, int)
{
    QMutexLocker locker(&lastTagMutex);
    m_lastTag = tags;
}
