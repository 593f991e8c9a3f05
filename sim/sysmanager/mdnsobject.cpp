/*
 * Keeps announced services in a list in memory and answers type queries from it, so a service can
 * be resolved once PublishService has stored it.
 */
#include "mdnsobject.h"

#include "comorvexsysmanagermdnsadaptor.h"

MdnsObject::MdnsObject(QObject* parent)
    : SimObject(parent)
{
    new MdnsAdaptor(this);
}

void MdnsObject::PublishService(const QString& name, const QString& type, ushort port,
                                const QStringList& txt)
{
    recordCall();
    NetworkMdnsService service;
    service.name = name;
    // Whoever resolves the service is sent to the local machine.
    service.address = QStringLiteral("127.0.0.1");
    service.port = port;
    service.txt = txt;
    // A new announcement of the same name and type replaces the old one.
    for (Published& published : m_published) {
        // Both type and name must match, so one name may be announced under two types as two
        // entries.
        if (published.type == type && published.service.name == name) {
            published.service = service;
            return;
        }
    }
    m_published.append({type, service});
}

QList<NetworkMdnsService> MdnsObject::ResolveServiceType(const QString& serviceType)
{
    recordCall();
    QList<NetworkMdnsService> found;
    for (const Published& published : m_published) {
        // The type is compared exactly; no match gives an empty list.
        if (published.type == serviceType)
            found << published.service;
    }
    return found;
}
