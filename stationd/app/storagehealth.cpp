#include "storagehealth.h"

#include "logging.h"
#include "rootinstalled.h"

StorageHealth& StorageHealth::instance()
{
    return RootInstalled<StorageHealth>::installedOrMade([] { return new StorageHealth; });
}

void StorageHealth::setInstance(StorageHealth* health)
{
    RootInstalled<StorageHealth>::install(health);
}

void StorageHealth::reportFailure(const QString& store)
{
    if (m_failing.contains(store))
        return;
    const bool wasFailing = isFailing();
    m_failing.insert(store);
    qCCritical(lcStation) << "StorageHealth"
                          << "Cannot write" << store;
    if (!wasFailing)
        Q_EMIT failingChanged(true);
}

void StorageHealth::reportWritten(const QString& store)
{
    if (!m_failing.remove(store))
        return;
    qCInfo(lcStation) << "StorageHealth"
                      << "Writing works again:" << store;
    if (!isFailing())
        Q_EMIT failingChanged(false);
}
