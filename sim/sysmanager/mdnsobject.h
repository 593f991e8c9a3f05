#pragma once

#include "networkmdnsservice.h"
#include "simobject.h"

#include <QList>

// "/com/orvex/sysmanager/Network/mdns": remembers what is published and finds it again, so
// that the stations of a site on one machine find each other.
class MdnsObject : public SimObject {
    Q_OBJECT
public:
    explicit MdnsObject(QObject* parent = nullptr);

public Q_SLOTS:
    void PublishService(const QString& name, const QString& type, ushort port,
                        const QStringList& txt);
    QList<NetworkMdnsService> ResolveServiceType(const QString& serviceType);

private:
    struct Published {
        QString type;
        NetworkMdnsService service;
    };
    QList<Published> m_published;
};
